// Number matching as the owner meets it: an agent's sign-in page on another
// device shows a number, our own viewer engine (the owner's viewer) is
// asked to tap one of four, and the page's poll then sends the browser on,
// with a code for the right number and a denial for a wrong one, after
// which the agent's sign-ins are held back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "base/runtime.h"
#include "platform/process.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::viewer {
namespace {

using Json = nlohmann::ordered_json;

struct Http {
  int status = 0;
  std::string head;
  std::string body;
};

Http curl(std::vector<std::string> args) {
  ProcessCommand c;
  c.program = "curl";
  c.args = {"-sS", "-i", "--noproxy", "*", "--max-time", "20"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  auto r = process_run(c);
  if (!r) return {-1, "", r.message()};
  const size_t split = r->out.find("\r\n\r\n");
  Http h;
  h.head = r->out.substr(0, split);
  h.body = split == std::string::npos ? "" : r->out.substr(split + 4);
  h.status = h.head.size() > 12 ? std::atoi(h.head.c_str() + 9) : -1;
  return h;
}

std::string first_match(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

struct SignIn {
  std::string id, number, cookie;
};

class ConsentNumbers : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.emplace(std::vector<std::string>{"QUELT_TEST_PUBLIC_PORT=" + std::to_string(public_port_)});
    host_->start();
    ASSERT_TRUE(wait_until([&] { return curl({base() + "/.well-known/oauth-authorization-server"}).status == 200; }));
    const Http reg = curl({"-H", "content-type: application/json", "--data",
                           R"({"redirect_uris":["http://127.0.0.1:7777/cb"],"token_endpoint_auth_method":"none"})",
                           base() + "/oauth/register"});
    ASSERT_EQ(reg.status, 201) << reg.body;
    client_id_ = Json::parse(reg.body)["client_id"];
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(public_port_); }

  Http authorize() {
    return curl({base() + "/oauth/authorize?response_type=code&code_challenge=x&code_challenge_method=S256&state=st" +
                 "&client_id=" + client_id_});
  }

  SignIn page() {
    const Http p = authorize();
    EXPECT_EQ(p.status, 200) << p.body;
    SignIn s{first_match(p.body, "wait\\?id=([A-Za-z0-9_-]+)"), first_match(p.body, "<p class=number>(\\d\\d)</p>"),
             first_match(p.head, "[Ss]et-[Cc]ookie: (quelt_consent_[^;]+)")};
    EXPECT_FALSE(p.body.find("name=allow") != std::string::npos) << "no buttons off an owner device";
    return s;
  }

  // The owner's viewer: the consent question that names this sign-in.
  Json question(Viewer& viewer, const std::string& id) {
    Json found;
    wait_until([&] {
      for (auto& e : viewer.shared()->events.drain_json()) {
        if (e.value("t", "") == "agentAsk" && e.value("kind", "") == "consent" &&
            e.value("text", "").find("[" + id + "]") != std::string::npos) {
          found = e;
        }
      }
      return !found.is_null();
    });
    return found;
  }

  Json poll(const SignIn& s) {
    const Http w = curl({"-H", "Cookie: " + s.cookie, base() + "/oauth/authorize/wait?id=" + s.id});
    return Json::parse(w.body, nullptr, false);
  }

  Json poll_until_not_waiting(const SignIn& s) {
    Json answer;
    wait_until([&] {
      answer = poll(s);
      return answer.is_object() && answer["state"] != "waiting";
    });
    return answer;
  }

  uint16_t public_port_ = testing::free_port(SOCK_STREAM);
  std::optional<Host> host_;
  std::string client_id_;
};

TEST_F(ConsentNumbers, TheRightNumberSendsTheBrowserOnWithACodeAndAWrongOneDenies) {
  testing::TempDir viewer_dir;
  testing::ScopedEnv env("QUELT_CONFIG_DIR", viewer_dir.path().string());
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto target = parse_target(host_->address() + "#t=" + kToken);
  ASSERT_TRUE(target);
  Viewer viewer = viewer_spawn(**runtime, *target);

  const SignIn first = page();
  ASSERT_EQ(first.number.size(), 2u);
  ASSERT_FALSE(first.cookie.empty());
  const Json asked = question(viewer, first.id);
  ASSERT_FALSE(asked.is_null()) << host_->log();
  const auto choices = asked["choices"].get<std::vector<std::string>>();
  ASSERT_EQ(choices.size(), 4u);
  EXPECT_NE(std::find(choices.begin(), choices.end(), first.number), choices.end());
  EXPECT_EQ(poll(first)["state"], "waiting");
  // Another browser, without the cookie, learns nothing.
  EXPECT_EQ(Json::parse(curl({base() + "/oauth/authorize/wait?id=" + first.id}).body)["state"], "expired");
  viewer.send(client_msg({{"t", "agentAnswer"}, {"id", asked["id"]}, {"ok", true}, {"note", first.number}}));
  const Json done = poll_until_not_waiting(first);
  ASSERT_EQ(done["state"], "done") << done.dump();
  const std::string to = done["to"];
  EXPECT_TRUE(to.starts_with("http://127.0.0.1:7777/cb?code=qtcode_")) << to;
  EXPECT_NE(to.find("&state=st&iss=" + std::string("http%3A%2F%2F127.0.0.1%3A") + std::to_string(public_port_)),
            std::string::npos)
      << to;

  const SignIn second = page();
  const Json asked_again = question(viewer, second.id);
  ASSERT_FALSE(asked_again.is_null()) << host_->log();
  std::string wrong;
  for (const auto& c : asked_again["choices"]) {
    if (c != second.number) wrong = c;
  }
  viewer.send(client_msg({{"t", "agentAnswer"}, {"id", asked_again["id"]}, {"ok", true}, {"note", wrong}}));
  const Json denied = poll_until_not_waiting(second);
  ASSERT_EQ(denied["state"], "done") << denied.dump();
  EXPECT_NE(denied["to"].get<std::string>().find("error=access_denied"), std::string::npos);
  EXPECT_EQ(denied["to"].get<std::string>().find("code="), std::string::npos);
  EXPECT_NE(host_->log().find("agents: the wrong number was picked for " + second.id), std::string::npos);
  const Http held = authorize();
  EXPECT_EQ(held.status, 429);
  EXPECT_NE(held.body.find("This agent's last request was denied"), std::string::npos);
}

}  // namespace
}  // namespace quelt::viewer
