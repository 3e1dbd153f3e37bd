// The running-host commands over reply values: what each sends, prints, and
// fails with, missing members included; and `status --json`.
#include "cli/host_commands.h"

#include <gtest/gtest.h>

#include <deque>

namespace quelt::cli {
namespace {

// A host that answers each request with the next canned reply line.
struct FakeHost {
  explicit FakeHost(std::deque<std::string> r) : replies(std::move(r)) {}
  std::deque<std::string> replies;  // reply lines, or "!text" for a failed request
  std::vector<std::string> sent;    // the request lines
  std::string printed;

  IpcCall call() {
    return [this](const messages::pipe::Request& r) -> Result<json::Any> {
      sent.push_back(messages::pipe_request_line(r));
      if (replies.empty()) return make_error("no more replies");
      std::string next = replies.front();
      replies.pop_front();
      if (!next.empty() && next[0] == '!') return make_error(next.substr(1));
      return messages::pipe_reply_from_line(next);
    };
  }
  Print print() {
    return [this](std::string_view t) { printed += t; };
  }
};

constexpr const char* kNotRunning = "Quelt isn't running here. Start it (quelt setup), then try again.";

TEST(ViewersCommand, OneLinePerViewerOrNobody) {
  struct Case {
    std::string reply;
    bool json;
    std::string printed;
  };
  const Case cases[] = {
      {R"({"viewers":[{"id":1,"describe":"Pixel · token · just now","device":"Pixel"},{"id":2}]})", false,
       "1  Pixel · token · just now\n2  \n"},
      {R"({"viewers":[{"id":7,"describe":5}]})", false, "7  \n"},
      {R"({"viewers":[{"describe":"x"}]})", false, "null  x\n"},
      {R"({"viewers":[]})", false, "Nobody is connected.\n"},
      {R"({"other":1})", false, "Nobody is connected.\n"},
      {R"([1,2])", false, "Nobody is connected.\n"},
      {R"({"viewers":{"id":1}})", false, "Nobody is connected.\n"},
      {R"({"viewers":[{"id":1,"describe":"a"}]})", true, "{\"viewers\":[{\"id\":1,\"describe\":\"a\"}]}\n"},
  };
  for (const auto& c : cases) {
    FakeHost host({c.reply});
    ASSERT_TRUE(viewers_command(c.json, host.call(), host.print())) << c.reply;
    EXPECT_EQ(host.printed, c.printed) << c.reply;
    EXPECT_EQ(host.sent, std::vector<std::string>{"{\"cmd\":\"viewers\"}\n"});
  }
  FakeHost stopped({std::string("!") + kNotRunning});
  auto r = viewers_command(true, stopped.call(), stopped.print());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), kNotRunning);
  EXPECT_EQ(stopped.printed, "");
}

TEST(RequestsCommand, TheListWithTheHintOrNobody) {
  FakeHost host({R"({"pending":[{"id":3,"who":"Pixel · token","since":1700000000},{"id":4,"since":1}]})"});
  ASSERT_TRUE(requests_command(false, host.call(), host.print()));
  EXPECT_EQ(host.printed, "3  Pixel · token\n4  \n\nquelt allow <id> · quelt deny <id>\n");
  EXPECT_EQ(host.sent, std::vector<std::string>{"{\"cmd\":\"pending\"}\n"});
  for (std::string reply : {R"({"pending":[]})", R"({})"}) {
    FakeHost none({reply});
    ASSERT_TRUE(requests_command(false, none.call(), none.print()));
    EXPECT_EQ(none.printed, "Nobody is waiting to connect.\n") << reply;
  }
  FakeHost json({R"({"pending":[]})"});
  ASSERT_TRUE(requests_command(true, json.call(), json.print()));
  EXPECT_EQ(json.printed, "{\"pending\":[]}\n");
}

TEST(KickChatPrivacy, WhatIsSentAndPrinted) {
  struct Case {
    std::function<Result<void>(const IpcCall&, const Print&)> run;
    std::string reply;
    std::string sent;
    std::string printed;
  };
  const Case cases[] = {
      {[](auto& c, auto& p) { return kick_command(std::nullopt, c, p); }, R"({"disconnected":2})",
       "{\"cmd\":\"disconnect\",\"id\":null}\n", "Disconnected 2.\n"},
      {[](auto& c, auto& p) { return kick_command(3, c, p); }, R"({"disconnected":0})",
       "{\"cmd\":\"disconnect\",\"id\":3}\n", "Disconnected 0.\n"},
      {[](auto& c, auto& p) { return kick_command(3, c, p); }, R"({})", "{\"cmd\":\"disconnect\",\"id\":3}\n",
       "Disconnected null.\n"},
      {[](auto& c, auto& p) {
         return chat_command({"see", "you", "soon"}, c, p);
       },
       R"({"sent":1})", "{\"cmd\":\"chat\",\"text\":\"see you soon\"}\n", "Sent to 1 viewer(s).\n"},
      {[](auto& c, auto& p) { return chat_command({}, c, p); }, R"({"sent":3})", "{\"cmd\":\"chat\",\"text\":\"\"}\n",
       "Sent to 3 viewer(s).\n"},
      {[](auto& c, auto& p) {
         return chat_command({"-5", "outside"}, c, p);
       },
       R"({"other":true})", "{\"cmd\":\"chat\",\"text\":\"-5 outside\"}\n", "Sent to null viewer(s).\n"},
      {[](auto& c, auto& p) { return privacy_command("off", c, p); }, R"({"privacy":false})",
       "{\"cmd\":\"privacy\",\"on\":false}\n", "Privacy mode off (until everyone disconnects).\n"},
      {[](auto& c, auto& p) { return privacy_command("on", c, p); }, R"({"whatever":1})",
       "{\"cmd\":\"privacy\",\"on\":true}\n", "Privacy mode on (until everyone disconnects).\n"},
  };
  for (const auto& c : cases) {
    FakeHost host({c.reply});
    ASSERT_TRUE(c.run(host.call(), host.print())) << c.sent;
    EXPECT_EQ(host.sent, std::vector<std::string>{c.sent});
    EXPECT_EQ(host.printed, c.printed) << c.sent;
  }
  // An error reply is the command's error, and nothing reaches standard output.
  FakeHost refused({R"({"error":"nobody is connected"})"});
  auto r = chat_command({"hi"}, refused.call(), refused.print());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "nobody is connected");
  EXPECT_EQ(refused.printed, "");
}

TEST(ConnectionDecide, TheOldestWithoutAnIdAndEveryRefusal) {
  struct Case {
    std::optional<uint64_t> id;
    bool allow;
    std::deque<std::string> replies;
    std::vector<std::string> sent;
    std::string printed;
    std::string error;
  };
  const std::string pending = "{\"cmd\":\"pending\"}\n";
  auto decide = [](uint64_t id, bool allow) {
    return "{\"cmd\":\"decide\",\"id\":" + std::to_string(id) + ",\"allow\":" + (allow ? "true" : "false") + "}\n";
  };
  const Case cases[] = {
      {std::nullopt,
       false,
       {R"({"pending":[{"id":4,"who":"a"},{"id":9,"who":"b"}]})", R"({"ok":true})"},
       {pending, decide(4, false)},
       "Denied.\n",
       ""},
      {std::nullopt,
       true,
       {R"({"pending":[{"id":0}]})", R"({"ok":true})"},
       {pending, decide(0, true)},
       "Allowed.\n",
       ""},
      {std::nullopt, true, {R"({"pending":[]})"}, {pending}, "", "nobody is waiting to connect"},
      {std::nullopt, true, {R"({})"}, {pending}, "", "nobody is waiting to connect"},
      {std::nullopt, true, {R"({"pending":[{"id":-1}]})"}, {pending}, "", "nobody is waiting to connect"},
      {std::nullopt, true, {R"({"pending":[{"id":"4"}]})"}, {pending}, "", "nobody is waiting to connect"},
      {std::nullopt, true, {R"({"pending":[{"id":1.5}]})"}, {pending}, "", "nobody is waiting to connect"},
      {std::nullopt, true, {R"({"pending":[7]})"}, {pending}, "", "nobody is waiting to connect"},
      {12, true, {R"({"ok":true})"}, {decide(12, true)}, "Allowed.\n", ""},
      {12, true, {R"({"ok":false})"}, {decide(12, true)}, "", "no waiting connection 12"},
      {12, false, {R"({})"}, {decide(12, false)}, "", "no waiting connection 12"},
      {12, false, {R"({"ok":"true"})"}, {decide(12, false)}, "", "no waiting connection 12"},
      {18446744073709551615u,
       false,
       {R"({"ok":false})"},
       {decide(18446744073709551615u, false)},
       "",
       "no waiting connection 18446744073709551615"},
      {std::nullopt, true, {std::string("!") + kNotRunning}, {pending}, "", kNotRunning},
      {5, true, {std::string("!") + kNotRunning}, {decide(5, true)}, "", kNotRunning},
      {5, true, {"!no reply from Quelt"}, {decide(5, true)}, "", "no reply from Quelt"},
  };
  for (const auto& c : cases) {
    FakeHost host(c.replies);
    auto r = connection_decide(c.id, c.allow, host.call(), host.print());
    EXPECT_EQ(host.sent, c.sent);
    EXPECT_EQ(host.printed, c.printed);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.message(), c.error);
    }
  }
}

TEST(StatusJson, FreshStatusOrNotRunning) {
  EXPECT_EQ(
      status_json_text(std::nullopt),
      "{\"running\":false,\"remote_ready\":false,\"remote_problems\":[\"Quelt isn't running\"],\"status\":null}\n");
  Status s;
  s.version = "0.21.0";
  s.pid = 42;
  s.screen_recording = true;
  s.accessibility = true;
  s.capturing = true;
  s.url = "http://localhost:8080/";
  s.remote = "ready";
  s.updated = 1700000000;
  const std::string ready = status_json_text(s);
  EXPECT_EQ(ready.rfind("{\"running\":true,\"remote_ready\":true,\"remote_problems\":[],\"status\":{\"version\":"
                        "\"0.21.0\",\"pid\":42,",
                        0),
            0u)
      << ready;
  EXPECT_EQ(ready.back(), '\n');
  s.remote = "off";
  s.capturing = false;
  EXPECT_NE(status_json_text(s).find("\"remote_ready\":false,\"remote_problems\":[\"remote access is off (quelt "
                                     "remote on)\",\"not capturing the screen yet\"]"),
            std::string::npos)
      << status_json_text(s);
}

}  // namespace
}  // namespace quelt::cli
