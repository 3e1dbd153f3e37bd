// The agents' consent page in headless Chromium: its policy holds (no
// connection to another origin), the number page polls until the owner's
// answer sends it on with a code or until its request is gone, and on an
// owner device Approve stays disabled until the page has been seen with the
// focus for a second.
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

#include "ipc/client.h"
#include "ipc/names.h"
#include "messages/pipe.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "run_program.h"
#include "testing/chromium.h"
#include "testing/devtools.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

struct Http {
  int status = 0;
  std::string head, body;
};

Http curl(std::vector<std::string> args) {
  ProcessCommand c;
  c.program = "curl";
  c.args = {"-sS", "-i", "--noproxy", "*", "--max-time", "20"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  auto r = process_run(c);
  if (!r) return {-1, "", r.message()};
  const size_t split = r->out.find("\r\n\r\n");
  Http h{0, r->out.substr(0, split), split == std::string::npos ? "" : r->out.substr(split + 4)};
  h.status = h.head.size() > 12 ? std::atoi(h.head.c_str() + 9) : -1;
  return h;
}

template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

class ConsentPage : public ::testing::Test {
 protected:
  void start(bool owner_device) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
    runtime_env_.emplace("XDG_RUNTIME_DIR", std::nullopt);
    fs::create_directories(dir_.path() / "config");
    std::vector<std::string> env = {"QUELT_CONFIG_DIR=" + (dir_.path() / "config").string(), "QUELT_NO_MENUBAR=1",
                                    "QUELT_TEST_PUBLIC_PORT=" + std::to_string(port_)};
    if (owner_device) {
      env.push_back("QUELT_TEST_REMOTE_OWNER=1");
      env.push_back("QUELT_TEST_TRUST_LOOPBACK=1");
    }
    host_ = std::make_unique<testing::Child>(
        std::vector<std::string>{"--test", "--bind", "127.0.0.1", "--http-port",
                                 std::to_string(testing::free_port(SOCK_STREAM)), "--wt-port",
                                 std::to_string(testing::free_port(SOCK_DGRAM)), "--https-port", "0", "--log-dir",
                                 (dir_.path() / "logs").string()},
        env);
    ASSERT_TRUE(
        eventually([&] { return curl({base() + "/.well-known/oauth-authorization-server"}).status == 200; }, 60s));
    // Back to the host itself, so the browser lands on a page that answers.
    const std::string back = base() + "/.well-known/oauth-authorization-server";
    const Http reg = curl({"-H", "content-type: application/json", "--data",
                           json{{"redirect_uris", {back}}, {"token_endpoint_auth_method", "none"}}.dump(),
                           base() + "/oauth/register"});
    ASSERT_EQ(reg.status, 201) << reg.body;
    client_id_ = json::parse(reg.body)["client_id"];
  }

  std::string base() const { return "http://localhost:" + std::to_string(port_); }
  std::string authorize_url() const {
    return base() + "/oauth/authorize?response_type=code&code_challenge=x&code_challenge_method=S256&state=st" +
           "&client_id=" + client_id_;
  }

  void open_browser() {
    fs::create_directories(dir_.path() / "browser");
    chromium_ = std::make_unique<testing::Chromium>(dir_.path() / "browser", authorize_url(),
                                                    std::vector<std::string>{"--remote-debugging-port=0"});
    ASSERT_TRUE(chromium_->started());
    auto page = testing::devtools_open_page(chromium_->profile_dir(), base() + "/oauth/authorize");
    ASSERT_TRUE(page) << page.message() << chromium_->log_tail();
    devtools_ = std::move(page->devtools);
    session_ = page->session;
    ASSERT_TRUE(eventually([&] { return eval("document.readyState") == "complete"; }));
  }

  json eval(const std::string& expression) {
    auto r = devtools_->evaluate(session_, expression);
    return r ? *r : json("error: " + r.message());
  }

  json pipe(const messages::pipe::Request& request) {
    ipc::IpcClientOptions o;
    o.socket = local_socket_dir() / ipc::ipc_pipe_name(dir_.path() / "config");
    auto reply = ipc::ipc_request(request, o);
    return reply ? json::parse(reply->text()) : json();
  }

  std::string log() const {
    std::ifstream in(dir_.path() / "logs" / "host.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempDir dir_;
  std::optional<testing::ScopedEnv> runtime_env_;
  uint16_t port_ = testing::free_port(SOCK_STREAM);
  std::unique_ptr<testing::Child> host_;
  std::unique_ptr<testing::Chromium> chromium_;
  std::unique_ptr<testing::DevTools> devtools_;
  std::string session_;
  std::string client_id_;
};

TEST_F(ConsentPage, TheNumberPagePollsToDoneAndToExpired) {
  start(false);
  if (IsSkipped()) return;
  open_browser();
  if (HasFatalFailure()) return;
  // The page may reach its own origin only.
  EXPECT_EQ(eval("fetch('http://127.0.0.1:1/').then(() => 'reached', () => 'refused')"), "refused");
  const std::string number = eval("document.querySelector('.number').textContent");
  ASSERT_EQ(number.size(), 2u) << number;
  const std::string id = eval("document.body.innerHTML.match(/wait\\?id=([A-Za-z0-9_-]+)/)[1]");

  uint64_t question = 0;
  ASSERT_TRUE(eventually([&] {
    for (const auto& a : pipe(messages::pipe::Agent{}).value("asks", json::array())) {
      if (a.value("text", "").find("[" + id + "]") != std::string::npos) question = a["id"];
    }
    return question != 0;
  })) << log();
  pipe(messages::pipe::AgentAnswer{question, true, number});
  ASSERT_TRUE(eventually([&] { return eval("location.search").get<std::string>().starts_with("?code=qtcode_"); }))
      << eval("location.href");
  EXPECT_NE(eval("location.search").get<std::string>().find("&state=st&iss="), std::string::npos);

  // A new sign-in of the same agent replaces the waiting one: the page says so.
  ASSERT_TRUE(devtools_->call("Page.navigate", {{"url", authorize_url()}}, session_));
  ASSERT_TRUE(eventually([&] { return eval("document.querySelector('.number') !== null") == true; }));
  // The agent's third page this minute, its limit; it carries the page's headers.
  const Http headers = curl({authorize_url()});
  ASSERT_EQ(headers.status, 200);
  EXPECT_NE(headers.head.find("X-Frame-Options: DENY"), std::string::npos) << headers.head;
  EXPECT_NE(headers.head.find("Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; script-src "
                              "'unsafe-inline'; connect-src 'self'; form-action 'self' https: http://localhost:* "
                              "http://127.0.0.1:* http://[::1]:*; frame-ancestors 'none'"),
            std::string::npos)
      << headers.head;
  EXPECT_NE(headers.head.find("HttpOnly; Secure; SameSite=Strict; Max-Age=900"), std::string::npos);

  ASSERT_TRUE(eventually([&] { return eval("document.querySelector('h1').textContent") == "Request expired"; }))
      << eval("document.body.innerHTML");
}

TEST_F(ConsentPage, ApproveOnAnOwnerDeviceWaitsForASecondOfFocus) {
  start(true);
  if (IsSkipped()) return;
  open_browser();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(devtools_->call("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, session_));
  // Focus comes and goes: every change disables Approve and starts the second again.
  const json armed_then = eval(
      "(async () => { const b = document.querySelector('.primary'); window.dispatchEvent(new Event('focus'));"
      " const at0 = b.disabled; await new Promise(r => setTimeout(r, 300)); const at300 = b.disabled;"
      " window.dispatchEvent(new Event('blur')); await new Promise(r => setTimeout(r, 400)); const after = b.disabled;"
      " await new Promise(r => setTimeout(r, 1200)); return [at0, at300, after, b.disabled]; })()");
  EXPECT_EQ(armed_then, json({true, true, true, false})) << armed_then;
  eval("document.querySelector('.primary').click()");
  ASSERT_TRUE(eventually([&] { return eval("location.search").get<std::string>().starts_with("?code=qtcode_"); }))
      << eval("location.href") << log();
  EXPECT_NE(log().find("asks to use this computer from an owner device"), std::string::npos) << log();
}

}  // namespace
}  // namespace quelt
