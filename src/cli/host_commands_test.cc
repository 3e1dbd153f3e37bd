// The running-host commands over reply values: what each sends, prints, and
// fails with, replies that don't fit included; and `status --json`.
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
      {R"({"viewers":[{"id":1,"describe":"Pixel · token · just now","device":"Pixel"},)"
       R"({"id":2,"describe":"","device":""}]})",
       false, "1  Pixel · token · just now\n2  \n"},
      {R"({"viewers":[]})", false, "Nobody is connected.\n"},
      {R"({"viewers":[{"id":1,"describe":"a","device":"b"}]})", true,
       "{\"viewers\":[{\"id\":1,\"describe\":\"a\",\"device\":\"b\"}]}\n"},
      // What a later host adds is printed as it came.
      {R"({"viewers":[],"since":3})", true, "{\"viewers\":[],\"since\":3}\n"},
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
  FakeHost host({R"({"pending":[{"id":3,"who":"Pixel · token","since":1700000000},{"id":4,"who":"","since":1}]})"});
  ASSERT_TRUE(requests_command(false, host.call(), host.print()));
  EXPECT_EQ(host.printed, "3  Pixel · token\n4  \n\nquelt allow <id> · quelt deny <id>\n");
  EXPECT_EQ(host.sent, std::vector<std::string>{"{\"cmd\":\"pending\"}\n"});
  FakeHost none({R"({"pending":[]})"});
  ASSERT_TRUE(requests_command(false, none.call(), none.print()));
  EXPECT_EQ(none.printed, "Nobody is waiting to connect.\n");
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
      {[](auto& c, auto& p) {
         return chat_command({"see", "you", "soon"}, c, p);
       },
       R"({"sent":1})", "{\"cmd\":\"chat\",\"text\":\"see you soon\"}\n", "Sent to 1 viewer(s).\n"},
      {[](auto& c, auto& p) { return chat_command({}, c, p); }, R"({"sent":3})", "{\"cmd\":\"chat\",\"text\":\"\"}\n",
       "Sent to 3 viewer(s).\n"},
      {[](auto& c, auto& p) {
         return chat_command({"-5", "outside"}, c, p);
       },
       R"({"sent":0})", "{\"cmd\":\"chat\",\"text\":\"-5 outside\"}\n", "Sent to 0 viewer(s).\n"},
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
       {R"({"pending":[{"id":4,"who":"a","since":1},{"id":9,"who":"b","since":2}]})", R"({"ok":true})"},
       {pending, decide(4, false)},
       "Denied.\n",
       ""},
      {std::nullopt,
       true,
       {R"({"pending":[{"id":0,"who":"","since":0}]})", R"({"ok":true})"},
       {pending, decide(0, true)},
       "Allowed.\n",
       ""},
      {std::nullopt, true, {R"({"pending":[]})"}, {pending}, "", "nobody is waiting to connect"},
      {std::nullopt,
       true,
       {R"({})"},
       {pending},
       "",
       "the host's answer to `pending` can't be read: missing field `pending` at line 1 column 2"},
      {std::nullopt,
       true,
       {R"({"pending":[{"id":-1,"who":"","since":0}]})"},
       {pending},
       "",
       "the host's answer to `pending` can't be read: invalid value: integer `-1`, expected u64 at line 1 column 20"},
      {std::nullopt,
       true,
       {R"({"pending":[{"id":"4","who":"","since":0}]})"},
       {pending},
       "",
       "the host's answer to `pending` can't be read: invalid type: string \"4\", expected u64 at line 1 column 21"},
      {std::nullopt,
       true,
       {R"({"pending":[{"id":1.5,"who":"","since":0}]})"},
       {pending},
       "",
       "the host's answer to `pending` can't be read: invalid type: floating point `1.5`, expected u64 at line 1 "
       "column 21"},
      {std::nullopt,
       true,
       {R"({"pending":[7]})"},
       {pending},
       "",
       "the host's answer to `pending` can't be read: invalid type: integer `7`, expected struct PendingConnect at "
       "line 1 column 13"},
      {12, true, {R"({"ok":true})"}, {decide(12, true)}, "Allowed.\n", ""},
      {12, true, {R"({"ok":false})"}, {decide(12, true)}, "", "no waiting connection 12"},
      {12,
       false,
       {R"({})"},
       {decide(12, false)},
       "",
       "the host's answer to `decide` can't be read: missing field `ok` at line 1 column 2"},
      {12,
       false,
       {R"({"ok":"true"})"},
       {decide(12, false)},
       "",
       "the host's answer to `decide` can't be read: invalid type: string \"true\", expected a boolean at line 1 "
       "column 12"},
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

// A reply that doesn't fit what was asked is an error naming the request,
// never a "null" or a made-up value, and nothing reaches standard output.
// Text that isn't JSON never gets that far: the line codec refuses it.
TEST(HostCommands, AReplyThatDoesNotFitIsAnErrorNamingTheRequest) {
  using Run = std::function<Result<void>(const IpcCall&, const Print&)>;
  const Run viewers = [](auto& c, auto& p) { return viewers_command(false, c, p); };
  const Run viewers_json = [](auto& c, auto& p) { return viewers_command(true, c, p); };
  const Run requests = [](auto& c, auto& p) { return requests_command(false, c, p); };
  const Run kick = [](auto& c, auto& p) { return kick_command(3, c, p); };
  const Run chat = [](auto& c, auto& p) { return chat_command({"hi"}, c, p); };
  const Run decide = [](auto& c, auto& p) { return connection_decide(12, true, c, p); };
  struct Case {
    const Run& run;
    std::string reply;
    std::string error;
  };
  const Case cases[] = {
      {viewers, R"({"other":1})",
       "the host's answer to `viewers` can't be read: missing field `viewers` at line 1 column 11"},
      {viewers, R"({"viewers":{"id":1}})",
       "the host's answer to `viewers` can't be read: invalid type: map, expected a sequence at line 1 column 12"},
      {viewers, R"({"viewers":[{"id":2}]})",
       "the host's answer to `viewers` can't be read: missing field `describe` at line 1 column 20"},
      {viewers, R"({"viewers":[{"id":7,"describe":5,"device":""}]})",
       "the host's answer to `viewers` can't be read: invalid type: integer `5`, expected a string at line 1 column "
       "32"},
      {viewers, R"({"viewers":[{"describe":"x","device":""}]})",
       "the host's answer to `viewers` can't be read: missing field `id` at line 1 column 40"},
      {viewers, R"([1,2])", "the host's answer to `viewers` can't be read: expected a JSON object"},
      {viewers, "not json", "no reply from Quelt"},
      {viewers, "", "no reply from Quelt"},
      {viewers_json, R"({"other":1})",
       "the host's answer to `viewers` can't be read: missing field `viewers` at line 1 column 11"},
      {requests, R"({})", "the host's answer to `pending` can't be read: missing field `pending` at line 1 column 2"},
      {requests, R"({"pending":[{"id":3}]})",
       "the host's answer to `pending` can't be read: missing field `who` at line 1 column 20"},
      {requests, R"({"pending":"none"})",
       "the host's answer to `pending` can't be read: invalid type: string \"none\", expected a sequence at line 1 "
       "column 17"},
      {requests, "{", "no reply from Quelt"},
      {kick, R"({})",
       "the host's answer to `disconnect` can't be read: missing field `disconnected` at line 1 column 2"},
      {kick, R"({"disconnected":-1})",
       "the host's answer to `disconnect` can't be read: invalid value: integer `-1`, expected u64 at line 1 column "
       "18"},
      {kick, R"({"disconnected":"2"})",
       "the host's answer to `disconnect` can't be read: invalid type: string \"2\", expected u64 at line 1 column 19"},
      {kick, R"({"disconnected":null})",
       "the host's answer to `disconnect` can't be read: invalid type: null, expected u64 at line 1 column 20"},
      {kick, "", "no reply from Quelt"},
      {chat, R"({"other":true})",
       "the host's answer to `chat` can't be read: missing field `sent` at line 1 column 14"},
      {chat, R"({"sent":1.5})",
       "the host's answer to `chat` can't be read: invalid type: floating point `1.5`, expected u64 at line 1 column "
       "11"},
      {chat, R"("fine")", "the host's answer to `chat` can't be read: expected a JSON object"},
      {chat, "sent", "no reply from Quelt"},
      {decide, R"({"ok":1})",
       "the host's answer to `decide` can't be read: invalid type: integer `1`, expected a boolean at line 1 column 7"},
      {decide, R"(true)", "the host's answer to `decide` can't be read: expected a JSON object"},
      {decide, "", "no reply from Quelt"},
  };
  for (const auto& c : cases) {
    FakeHost host({c.reply});
    auto r = c.run(host.call(), host.print());
    ASSERT_FALSE(r) << c.reply;
    EXPECT_EQ(r.message(), c.error) << c.reply;
    EXPECT_EQ(host.printed, "") << c.reply;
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
