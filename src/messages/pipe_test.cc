#include "messages/pipe.h"

#include <gtest/gtest.h>

#include <string>

namespace quelt::messages {
namespace {

using namespace pipe;

const std::string kAllCmds =
    "one of `viewers`, `disconnect`, `pending`, `decide`, `chat`, `chatLog`, `privacy`, `agent`, "
    "`agentAnswer`, `launcher`";

TEST(PipeRequest, WritesOneLineWithAbsentFieldsAsNull) {
  struct Case {
    Request request;
    const char* line;
  };
  const Case cases[] = {
      {Viewers{}, "{\"cmd\":\"viewers\"}\n"},
      {Disconnect{}, "{\"cmd\":\"disconnect\",\"id\":null}\n"},
      {Disconnect{9}, "{\"cmd\":\"disconnect\",\"id\":9}\n"},
      {Decide{5, true}, "{\"cmd\":\"decide\",\"id\":5,\"allow\":true}\n"},
      {Chat{"hi \"you\""}, "{\"cmd\":\"chat\",\"text\":\"hi \\\"you\\\"\"}\n"},
      {ChatLog{}, "{\"cmd\":\"chatLog\"}\n"},
      {Privacy{true}, "{\"cmd\":\"privacy\",\"on\":true}\n"},
      {Agent{}, "{\"cmd\":\"agent\",\"op\":null}\n"},
      {AgentAnswer{7, false, std::nullopt}, "{\"cmd\":\"agentAnswer\",\"id\":7,\"ok\":false,\"note\":null}\n"},
      {Launcher{"stop"}, "{\"cmd\":\"launcher\",\"op\":\"stop\"}\n"},
  };
  for (const auto& c : cases) {
    std::string line = pipe_request_line(c.request);
    EXPECT_EQ(line, c.line);
    auto back = pipe_request_from_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back.ok()) << line;
    EXPECT_EQ(*back, c.request);
  }
}

TEST(PipeRequest, HostDecodesLikeItsClients) {
  auto decide = pipe_request_from_line(R"(["decide", 5, true])");
  ASSERT_TRUE(decide.ok());
  EXPECT_EQ(*decide, Request(Decide{5, true}));
  auto privacy = pipe_request_from_line(R"({"on":true,"extra":[1,2],"cmd":"privacy"})");
  ASSERT_TRUE(privacy.ok());
  EXPECT_EQ(*privacy, Request(Privacy{true}));
  auto viewers = pipe_request_from_line(R"({"cmd":"viewers","id":"x","on":{}}  )");
  ASSERT_TRUE(viewers.ok());
  EXPECT_EQ(*viewers, Request(Viewers{}));
  auto all = pipe_request_from_line(R"({"cmd":"disconnect","id":null})");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, Request(Disconnect{}));
  auto max = pipe_request_from_line(R"({"cmd":"disconnect","id":18446744073709551615})");
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(*max, Request(Disconnect{UINT64_MAX}));
}

TEST(PipeRequest, FaultsAreBadRequests) {
  struct Case {
    const char* line;
    std::string error;
  };
  const Case cases[] = {
      {R"({"cmd":"decide","id":3})", "bad request: missing field `allow`"},
      {R"({"cmd":"Viewers"})", "bad request: unknown variant `Viewers`, expected " + kAllCmds + " at line 1 column 16"},
      {R"({"cmd":"kick"})", "bad request: unknown variant `kick`, expected " + kAllCmds + " at line 1 column 13"},
      {R"({"cmd":"privacy","on":true,"on":false})", "bad request: duplicate field `on`"},
      {R"({"cmd":"viewers","cmd":"viewers"})", "bad request: duplicate field `cmd` at line 1 column 22"},
      {R"({"id":1})", "bad request: missing field `cmd` at line 1 column 8"},
      {R"({"cmd":1})", "bad request: invalid type: integer `1`, expected variant identifier at line 1 column 8"},
      {R"([0])", "bad request: invalid type: integer `0`, expected variant identifier at line 1 column 2"},
      {R"({"cmd":"viewers"} {"cmd":"viewers"})", "bad request: trailing characters at line 1 column 19"},
      {R"("viewers")",
       "bad request: invalid type: string \"viewers\", expected internally tagged enum Request at line 1 column 9"},
      {R"({"cmd":"decide","id":"3","allow":true})", "bad request: invalid type: string \"3\", expected u64"},
      {R"({"cmd":"decide","id":3.0,"allow":true})", "bad request: invalid type: floating point `3.0`, expected u64"},
      {R"({"cmd":"decide","id":-3,"allow":true})", "bad request: invalid value: integer `-3`, expected u64"},
      {R"({"cmd":"decide","id":18446744073709551616,"allow":true})",
       "bad request: invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"cmd":"privacy","on":1})", "bad request: invalid type: integer `1`, expected a boolean"},
      {R"({"cmd":"chat","text":5})", "bad request: invalid type: integer `5`, expected a string"},
      {R"(["decide",5])", "bad request: invalid length 1, expected struct variant Request::Decide with 2 elements"},
      {R"(["chat"])", "bad request: invalid length 0, expected struct variant Request::Chat with 1 element"},
      {"", "bad request: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = pipe_request_from_line(c.line);
    ASSERT_FALSE(r.ok()) << c.line;
    EXPECT_EQ(r.message(), c.error) << c.line;
    // The reply line carries the text whole to the client.
    auto reply = pipe_reply_from_line(pipe_error_line(r.message()));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.message(), c.error);
  }
}

TEST(PipeRequest, LinesThatAreNotUtf8EndTheConnection) {
  EXPECT_TRUE(pipe_line_readable(R"({"cmd":"chat","text":"h\u00e9"})"));
  EXPECT_TRUE(pipe_line_readable("{\"cmd\":\"chat\",\"text\":\"h\xC3\xA9\"}"));
  EXPECT_FALSE(pipe_line_readable("{\"cmd\":\"chat\",\"text\":\"h\xE9\"}"));
}

TEST(PipeReply, ShapesAreWrittenInTheirOrder) {
  EXPECT_EQ(pipe_reply_line(ViewersReply{}), "{\"viewers\":[]}\n");
  EXPECT_EQ(pipe_reply_line(ViewersReply{{{3, "browser, 2 min", "Ana's phone"}}}),
            "{\"viewers\":[{\"id\":3,\"describe\":\"browser, 2 min\",\"device\":\"Ana's phone\"}]}\n");
  EXPECT_EQ(pipe_reply_line(PendingReply{{{4, "Ana", 1700000000}}}),
            "{\"pending\":[{\"id\":4,\"who\":\"Ana\",\"since\":1700000000}]}\n");
  EXPECT_EQ(pipe_reply_line(ChatLogReply{{{1, "This computer", true, "hi"}}}),
            "{\"messages\":[{\"at\":1,\"from\":\"This computer\",\"mine\":true,\"text\":\"hi\"}]}\n");
  EXPECT_EQ(pipe_reply_line(AgentReply{
                {true, false},
                {{2, "help", "code?", std::nullopt}, {5, "confirm", "buy?", std::vector<std::string>{"yes", "no"}}},
                false,
                std::nullopt}),
            "{\"status\":{\"paused\":true,\"stopped\":false},\"asks\":[{\"id\":2,\"kind\":\"help\",\"text\":\"code?\","
            "\"choices\":null},{\"id\":5,\"kind\":\"confirm\",\"text\":\"buy?\",\"choices\":[\"yes\",\"no\"]}],"
            "\"privacy\":false}\n");
  EXPECT_EQ(
      pipe_reply_line(AgentReply{{false, false}, {}, false, false}),
      "{\"status\":{\"paused\":false,\"stopped\":false},\"asks\":[],\"privacy\":false,\"privacy_screen\":false}\n");
  EXPECT_EQ(pipe_reply_line(DisconnectReply{0}), "{\"disconnected\":0}\n");
  EXPECT_EQ(pipe_reply_line(OkReply{true}), "{\"ok\":true}\n");
  EXPECT_EQ(pipe_reply_line(SentReply{2}), "{\"sent\":2}\n");
  EXPECT_EQ(pipe_reply_line(PrivacyReply{true}), "{\"privacy\":true}\n");
  EXPECT_EQ(pipe_error_line(pipe_unknown_launcher_request("reboot")),
            "{\"error\":\"unknown launcher request reboot\"}\n");
}

TEST(PipeReply, ClientTurnsErrorsAndSilenceIntoFailures) {
  struct Case {
    const char* line;
    bool ok;
    std::string text;  // the value, or the failure
  };
  const Case cases[] = {
      {"{\"viewers\":[]}\n", true, "{\"viewers\":[]}"},
      {"{\"ok\":true}", true, "{\"ok\":true}"},
      {"{\"error\":\"nobody is connected\"}\n", false, "nobody is connected"},
      {"{\"error\":5,\"x\":1}\n", true, "{\"error\":5,\"x\":1}"},
      {"[\"error\"]", true, "[\"error\"]"},
      {"", false, "no reply from Quelt"},
      {"\n", false, "no reply from Quelt"},
      {"not json\n", false, "no reply from Quelt"},
      {"{\"ok\":true} {}\n", false, "no reply from Quelt"},
  };
  for (const auto& c : cases) {
    auto r = pipe_reply_from_line(c.line);
    ASSERT_EQ(r.ok(), c.ok) << c.line;
    EXPECT_EQ(r.ok() ? r->text() : r.message(), c.text) << c.line;
  }
}

TEST(PipeChat, TrimsAndKeepsTheFirst2000Characters) {
  EXPECT_EQ(pipe_chat_text("   "), "");
  EXPECT_EQ(pipe_chat_text("\t hello \n"), "hello");
  std::string long_text;
  for (int i = 0; i < 2500; ++i) long_text += "\xC3\xA9";  // two bytes each
  std::string sent = pipe_chat_text(long_text);
  EXPECT_EQ(sent, long_text.substr(0, 4000));
  EXPECT_EQ(pipe_chat_text(std::string(2000, 'a')), std::string(2000, 'a'));
}

}  // namespace
}  // namespace quelt::messages
