// The agent API of a test-mode host driven with curl, as the owner's own
// agent reaches it: the owner check, the body checks, status, displays,
// screenshots and input that lands in the recorded events, and a stop.
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

#include "ipc/client.h"
#include "ipc/names.h"
#include "messages/pipe.h"
#include "platform/local_socket.h"
#include "run_program.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

using json = nlohmann::ordered_json;
using testing::Child;

struct Answer {
  int code = 0;
  std::string body;
};

// One curl request; the last line of curl's output is the status.
Answer curl(const std::string& args) {
  std::string out;
  FILE* p = ::popen(("curl -sS --max-time 20 -w '\\n%{http_code}' " + args + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p != nullptr && (n = ::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p != nullptr) ::pclose(p);
  Answer a;
  const auto nl = out.rfind('\n');
  if (nl == std::string::npos) return {-1, out};
  a.code = std::atoi(out.c_str() + nl + 1);
  a.body = out.substr(0, nl);
  return a;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class AgentApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The control socket goes under the configuration folder, as without a runtime folder.
    if (!runtime_env_) runtime_env_.emplace("XDG_RUNTIME_DIR", std::nullopt);
    std::filesystem::create_directories(dir_.path() / "config");
    std::ofstream(dir_.path() / "config" / "token") << kToken << "\n";
    std::vector<std::string> env = {"QUELT_CONFIG_DIR=" + (dir_.path() / "config").string(), "QUELT_NO_MENUBAR=1",
                                    "QUELT_TEST_SIZE=2560x1600"};
    if (trust_loopback_) env.push_back("QUELT_TEST_TRUST_LOOPBACK=1");
    host_ = std::make_unique<Child>(
        std::vector<std::string>{"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(port_), "--wt-port",
                                 std::to_string(testing::free_port(SOCK_DGRAM)), "--log-dir",
                                 (dir_.path() / "logs").string()},
        env);
    ASSERT_TRUE(host_->wait_for([&] { return get("/agent/v1/status").code == 200; }, std::chrono::seconds(60)))
        << host_->err();
    // The computer context comes once the sessions' services exist.
    ASSERT_TRUE(host_->wait_for([&] { return get("/agent/v1/displays").code == 200; }, std::chrono::seconds(30)));
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  Answer get(const std::string& path, const std::string& auth = std::string("Bearer ") + kToken) {
    return curl("-H " + quoted("Authorization: " + auth) + " " + base() + path);
  }
  Answer act(const std::string& body, const std::string& type = "application/json",
             const std::string& auth = std::string("Bearer ") + kToken) {
    std::string args = "-X POST --data-binary " + quoted(body) + " ";
    args += "-H " + quoted("Content-Type: " + type) + " ";
    if (!auth.empty()) args += "-H " + quoted("Authorization: " + auth) + " ";
    return curl(args + base() + "/agent/v1/act");
  }
  json recorded() {
    auto a = curl(base() + "/test/input");
    return json::parse(a.body, nullptr, false);
  }

  // One request over the control socket, as the desktop app sends it.
  json pipe(const messages::pipe::Request& request) {
    ipc::IpcClientOptions o;
    o.socket = local_socket_dir() / ipc::ipc_pipe_name(dir_.path() / "config");
    auto reply = ipc::ipc_request(request, o);
    return reply ? json::parse(reply->text()) : json();
  }

  static constexpr const char* kToken = "agent-api-test-token-0123456789";
  std::optional<testing::ScopedEnv> runtime_env_;
  bool trust_loopback_ = false;
  testing::TempDir dir_;
  uint16_t port_ = testing::free_port(SOCK_STREAM);
  std::unique_ptr<Child> host_;
};

TEST_F(AgentApi, OwnerOnlyBeforeTheBodyCounts) {
  struct Case {
    std::string auth;
    std::string body;
    std::string type;
    int code;
    std::string answer;
  };
  const std::string bearer = std::string("Bearer ") + kToken;
  const std::string owner_only = R"({"error":"owner only"})";
  const std::string wrong_type = R"({"error":"send the body as JSON, with Content-Type: application/json"})";
  // The body's outer object is the first level of nesting.
  auto nested = [](int depth) {
    return R"({"action":"apps","x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  const Case cases[] = {
      {bearer, nested(127), "application/json", 409,
       R"({"error":"Listing apps isn't available on this computer yet."})"},
      {bearer, nested(128), "application/json", 400, ""},
      {"", "{broken", "application/json", 403, owner_only},
      {std::string("bearer ") + kToken, R"({"action":"apps"})", "application/json", 403, owner_only},
      {"Bearer wrong", R"({"action":"apps"})", "application/json", 403, owner_only},
      {std::string("Bearer   ") + kToken + "  ", R"({"action":"apps"})", "APPLICATION/Json; charset=utf-8", 409,
       R"({"error":"Listing apps isn't available on this computer yet."})"},
      {bearer, R"({"action":"apps"})", "text/plain", 415, wrong_type},
      {bearer, "", "application/json", 400, ""},
      {bearer, R"({"action":"click","x":1})", "application/json", 400, ""},
      {bearer, R"({"action":"apps"} {"action":"apps"})", "application/json", 400, ""},
      {bearer, R"({"action":"Click","x":1,"y":1})", "application/json", 400, ""},
  };
  for (const auto& c : cases) {
    auto a = act(c.body, c.type, c.auth);
    EXPECT_EQ(a.code, c.code) << c.auth << " " << c.body << ": " << a.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(a.body, c.answer) << c.body;
    }
  }
  EXPECT_NE(act(R"({"action":"click","x":1})").body.find("`y`"), std::string::npos);
  EXPECT_NE(act(nested(128)).body.find("recursion limit exceeded"), std::string::npos);
  auto unknown = act(R"({"action":"Click","x":1,"y":1})").body;
  for (const char* name : {"screenshot", "wait_for_change", "check_answer", "run_command", "app_link"}) {
    EXPECT_NE(unknown.find(name), std::string::npos) << unknown;
  }
  EXPECT_EQ(get("/agent/v1/status", "").code, 403);
  EXPECT_EQ(get("/agent/v1/displays", "Bearer nope").code, 403);
}

// A test host told to trust loopback takes callers there without the token.
TEST_F(AgentApi, LoopbackTrustOnlyWhenTheTestHostIsToldSo) {
  EXPECT_EQ(get("/agent/v1/status", "").code, 403);
  host_.reset();
  trust_loopback_ = true;
  SetUp();
  EXPECT_EQ(get("/agent/v1/status", "").code, 200);
  EXPECT_EQ(act(R"({"action":"apps"})", "application/json", "").code, 409);
}

TEST_F(AgentApi, StatusDisplaysScreenshotAndInput) {
  auto status = get("/agent/v1/status");
  EXPECT_EQ(status.body, R"({"status":{"paused":false,"stopped":false}})");
  auto displays = json::parse(get("/agent/v1/displays").body);
  ASSERT_EQ(displays["displays"].size(), 2u);
  EXPECT_EQ(displays["displays"][0].dump(), R"({"id":0,"width":2560,"height":1600,"main":true,"x":0.0,"y":0.0})");

  auto shot = act(R"({"action":"screenshot"})");
  ASSERT_EQ(shot.code, 200) << shot.body;
  auto s = json::parse(shot.body);
  EXPECT_EQ(s["display"], 0);
  EXPECT_EQ(s["width"], 1280);
  EXPECT_EQ(s["height"], 800);
  EXPECT_TRUE(s["png"].get<std::string>().starts_with("iVBORw0KGgo"));  // the PNG signature

  ASSERT_EQ(curl("-X DELETE " + base() + "/test/input").code, 200);
  auto click = act(R"({"action":"click","x":640,"y":400})");
  ASSERT_EQ(click.code, 200) << click.body;
  auto c = json::parse(click.body);
  EXPECT_EQ(c["ok"], true);
  EXPECT_TRUE(c["seq"].is_number_unsigned());
  ASSERT_EQ(act(R"({"action":"key","keys":"t+ctrl"})").code, 200);
  ASSERT_EQ(act(R"({"action":"scroll","x":320,"y":600,"dx":0,"dy":-240})").code, 200);
  ASSERT_EQ(act(R"({"action":"type","text":"héllo"})").code, 200);
  auto events = recorded()["events"];
  ASSERT_TRUE(events.is_array()) << events;
  std::string seen;
  for (const auto& e : events) seen += e.dump() + "\n";
  // The click lands at the display's centre; Control goes down first and up last.
  EXPECT_EQ(seen,
            "{\"t\":\"move\",\"x\":0.5,\"y\":0.5,\"display\":0}\n"
            "{\"t\":\"down\",\"button\":0}\n{\"t\":\"up\",\"button\":0}\n"
            "{\"t\":\"keydown\",\"keycode\":59}\n{\"t\":\"keydown\",\"keycode\":17}\n"
            "{\"t\":\"keyup\",\"keycode\":17}\n{\"t\":\"keyup\",\"keycode\":59}\n"
            "{\"t\":\"move\",\"x\":0.25,\"y\":0.75,\"display\":0}\n"
            "{\"t\":\"scroll\",\"dx\":0.0,\"dy\":-240.0}\n"
            "{\"t\":\"text\",\"text\":\"héllo\"}\n");
  const auto log = [&] {
    std::ifstream in(dir_.path() / "logs" / "host.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_TRUE(host_->wait_for([&] { return log().find("agent: type 5 characters") != std::string::npos; },
                              std::chrono::seconds(5)));
  EXPECT_EQ(log().find("héllo"), std::string::npos);
}

TEST_F(AgentApi, AStopRefusesActionsAndTheFileSaysSo) {
  // The owner's stop, as a viewer or a restart finds it.
  std::ofstream(dir_.path() / "config" / "agent-status.json") << R"({"paused":false,"stopped":true})";
  host_.reset();
  SetUp();
  EXPECT_EQ(get("/agent/v1/status").body, R"({"status":{"paused":false,"stopped":true}})");
  ASSERT_EQ(curl("-X DELETE " + base() + "/test/input").code, 200);
  auto refused = act(R"({"action":"click","x":1,"y":1})");
  EXPECT_EQ(refused.code, 409);
  EXPECT_EQ(refused.body, R"({"error":"The user stopped the agent. Don't continue; tell them what you were doing."})");
  EXPECT_EQ(recorded()["events"].size(), 0u);
}

TEST_F(AgentApi, QuestionsAnsweredAtThisComputerAndAStopThatEndsThem) {
  auto asked = act(R"({"action":"confirm","text":"Delete the old backups?","wait_ms":0})");
  ASSERT_EQ(asked.code, 200) << asked.body;
  auto pending = json::parse(asked.body);
  EXPECT_EQ(pending["kind"], "confirm");
  EXPECT_EQ(pending["pending"], true);
  const uint64_t id = pending["id"];
  const std::string check = R"({"action":"check_answer","id":)" + std::to_string(id) + R"(,"wait_ms":5000})";

  // The desktop app lists the question and answers it.
  auto listed = pipe(messages::pipe::Agent{});
  ASSERT_TRUE(listed["asks"].is_array()) << listed;
  ASSERT_EQ(listed["asks"].size(), 1u) << listed;
  EXPECT_EQ(listed["asks"][0]["id"], id);
  EXPECT_EQ(listed["asks"][0]["text"], "Delete the old backups?");
  pipe(messages::pipe::AgentAnswer{id, true, "only last year's"});
  auto got = act(check);
  EXPECT_EQ(got.code, 200);
  EXPECT_EQ(got.body, R"({"kind":"confirm","approved":true,"note":"only last year's"})");
  auto again = act(check);
  EXPECT_EQ(again.code, 409);
  EXPECT_EQ(again.body, R"({"error":"No question )" + std::to_string(id) +
                            R"( of yours is waiting; ask again if you still need to."})");

  // A stop answers the question that waits, then refuses actions until allowed.
  auto help = json::parse(act(R"({"action":"request_help","text":"Sign in, please","wait_ms":0})").body);
  pipe(messages::pipe::Agent{"stop"});
  auto stopped =
      act(R"({"action":"check_answer","id":)" + std::to_string(help["id"].get<uint64_t>()) + R"(,"wait_ms":5000})");
  EXPECT_EQ(stopped.body, R"({"kind":"help","done":false,"note":"stopped by the user"})");
  EXPECT_EQ(get("/agent/v1/status").body, R"({"status":{"paused":false,"stopped":true}})");
  EXPECT_EQ(act(R"({"action":"key","keys":"a"})").code, 409);
  pipe(messages::pipe::Agent{"allow"});
  EXPECT_EQ(act(R"({"action":"key","keys":"a"})").code, 200);
}

// Waits over the test screen, which stays still until told to move or step.
TEST_F(AgentApi, WaitForChangeFollowsTheTestScreen) {
  auto wait = [&](const std::string& members) {
    auto a = act(R"({"action":"wait_for_change")" + members + "}");
    EXPECT_EQ(a.code, 200) << members << ": " << a.body;
    return json::parse(a.body, nullptr, false);
  };
  auto settled = wait("");
  EXPECT_EQ(settled["changed"], false);
  EXPECT_EQ(settled["timed_out"], false);
  EXPECT_GE(settled["waited_ms"].get<uint64_t>(), 300u);

  ASSERT_EQ(curl("-X POST '" + base() + "/test/screen?on=true'").code, 200);
  auto moving = wait(R"(,"timeout_ms":1500)");
  EXPECT_EQ(moving["changed"], true);
  EXPECT_EQ(moving["timed_out"], true);
  EXPECT_GE(moving["waited_ms"].get<uint64_t>(), 1500u);
  ASSERT_EQ(curl("-X POST '" + base() + "/test/screen?on=false'").code, 200);

  auto still = wait("");
  EXPECT_EQ(still["timed_out"], false);
  auto nothing = wait(R"(,"change":true,"timeout_ms":600)");
  EXPECT_EQ(nothing["changed"], false);
  EXPECT_EQ(nothing["timed_out"], true);
  // One step, seen by the change tracking before the wait began, counts from `since`.
  const uint64_t seq = still["seq"];
  ASSERT_EQ(curl("-X POST " + base() + "/test/screen/step").code, 200);
  auto stepped = wait(R"(,"change":true,"timeout_ms":5000,"since":)" + std::to_string(seq));
  EXPECT_EQ(stepped["changed"], true);
  EXPECT_EQ(stepped["timed_out"], false);
  EXPECT_GT(stepped["seq"].get<uint64_t>(), seq);

  auto off = act(R"({"action":"wait_for_change","region":[1280,0,10,10]})");
  EXPECT_EQ(off.code, 409);
  EXPECT_EQ(off.body, R"j({"error":"region is off the screenshot (1280×800 pixels)"})j");
}

}  // namespace
}  // namespace quelt
