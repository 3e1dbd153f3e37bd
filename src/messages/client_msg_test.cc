#include "messages/client_msg.h"

#include <gtest/gtest.h>

#include <string>

#include "json/record.h"

namespace quelt::messages {
namespace {

std::string error_of(std::string_view text) {
  auto r = client_msg_from_json(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? std::string() : r.message();
}

const char* const kAllTags =
    "one of `hello`, `localCursor`, `passkey`, `chat`, `restart`, `wake`, `privacy`, "
    "`listWindows`, `thumbs`, `sas`, `agent`, `agentAnswer`, `selectWindow`, `annotate`, "
    "`annotateClear`, `mic`, `micInstall`, `media`, `term`, `chats`, `record`, `sharp`, "
    "`losslessReset`, `selectDisplay`, `showAll`, `clipboard`, `clipboardImage`, `pickFiles`, "
    "`audio`, `video`, `update`, `netStats`, `log`, `viewport`, `refresh`, `fit`, `extend`, "
    "`app`, `pushSubscribe`, `pushUnsubscribe`, `pushSeen`, `filesList`, `filesFetch`, "
    "`filesMkdir`, `filesRename`, `filesTrash`, `filesThumb`, `watchTextFocus`";

TEST(ClientMsg, TagMayStandAnywhereAndUnknownKeysAreIgnored) {
  for (const char* text : {R"({"x":[1,{"y":null}],"t":"listWindows"})",
                           R"({"t":"listWindows","a":1,"b":"two","c":[true],"d":{"e":null}})", R"(["listWindows"])"}) {
    auto r = client_msg_from_json(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.message();
    EXPECT_TRUE(std::holds_alternative<client::ListWindows>(*r)) << text;
  }
}

TEST(ClientMsg, EveryUnitVariantDecodes) {
  for (const char* tag : {"listWindows", "thumbs", "sas", "annotateClear", "micInstall", "losslessReset", "showAll",
                          "pickFiles", "update"}) {
    auto r = client_msg_from_json(std::string(R"({"t":")") + tag + R"(","extra":1.5})");
    ASSERT_TRUE(r.ok()) << tag << ": " << r.message();
    EXPECT_EQ(client_msg_tag(*r), tag);
  }
}

TEST(ClientMsg, EnvelopeErrorsCarryTheirPosition) {
  struct Case {
    const char* text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"t":"ListWindows"})",
       std::string("unknown variant `ListWindows`, expected ") + kAllTags + " at line 1 column 18"},
      {R"({"t":"sas","t":"sas"})", "duplicate field `t` at line 1 column 14"},
      {"{}", "missing field `t` at line 1 column 2"},
      {"[]", "missing field `t` at line 1 column 2"},
      {"{\n  \"a\": 1\n}", "missing field `t` at line 3 column 1"},
      {R"({"t":7})", "invalid type: integer `7`, expected variant identifier at line 1 column 6"},
      {R"({"t":null})", "invalid type: null, expected variant identifier at line 1 column 9"},
      {R"("hello")", "invalid type: string \"hello\", expected internally tagged enum ClientMsg at line 1 column 7"},
      {"42", "invalid type: integer `42`, expected internally tagged enum ClientMsg at line 1 column 2"},
      {"-1.5", "invalid type: floating point `-1.5`, expected internally tagged enum ClientMsg at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum ClientMsg at line 1 column 4"},
      {"null", "invalid type: null, expected internally tagged enum ClientMsg at line 1 column 4"},
      {R"({"t":"sas"} {"t":"sas"})", "trailing characters at line 1 column 13"},
      {R"({"t":"sas")", "EOF while parsing an object at line 1 column 10"},
      {R"({"t" "sas"})", "expected `:` at line 1 column 6"},
      {R"({t:"sas"})", "key must be a string at line 1 column 2"},
      {R"({"t":"sas",})", "trailing comma at line 1 column 12"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"t":"sas","x":[1,2})", "expected `,` or `]` at line 1 column 20"},
      {R"({"t":"sas","x":tru})", "expected ident at line 1 column 19"},
      {R"({"t":"sas","x":01})", "invalid number at line 1 column 17"},
      {"{\"t\":\"sas\",\"x\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
      {R"([7])", "invalid type: integer `7`, expected variant identifier at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(ClientMsg, VariantFieldErrorsHaveNoPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"t":"netStats","dropped":0,"frames":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"t":"netStats","dropped":0,"frames":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"t":"netStats","dropped":0,"frames":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"t":"netStats","dropped":0,"frames":1e2})", "invalid type: floating point `100.0`, expected u32"},
      {R"({"t":"netStats","dropped":0})", "missing field `frames`"},
      {R"({"dropped":0,"frames":1,"dropped":2,"t":"netStats"})", "duplicate field `dropped`"},
      {R"({"t":"netStats","dropped":"0","frames":1})", "invalid type: string \"0\", expected u32"},
      {R"({"t":"hello","codecs":null})", "invalid type: null, expected a sequence"},
      {R"({"t":"hello","acks":null})", "invalid type: null, expected a boolean"},
      {R"({"t":"hello","acks":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"t":"hello","token":5})", "invalid type: integer `5`, expected a string"},
      {R"({"t":"hello","codecs":"h264"})", "invalid type: string \"h264\", expected a sequence"},
      {R"({"t":"hello","codecs":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"t":"passkey","id":"x"})", "missing field `mode`"},
      {R"(["hello"])", "invalid length 0, expected struct variant ClientMsg::Hello with 10 elements"},
      {R"(["netStats",1])", "invalid length 1, expected struct Report with 4 elements"},
      {R"(["netStats",1,2,null,null,5])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["listWindows",{}])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"t":"viewport","streams":[[1280]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"t":"viewport","streams":[[1,2,3]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"t":"viewport","streams":[[1,-2]]})", "invalid value: integer `-2`, expected u32"},
      {R"({"t":"viewport","streams":{}})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(ClientMsg, ArrayFormReadsFieldsInDeclarationOrder) {
  auto r = client_msg_from_json(R"(["netStats", 3, 60, 12.5, null])");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(std::get<Report>(*r), (Report{3, 60, 12.5, std::nullopt}));
}

TEST(ClientMsg, ViewportPairsAndGaps) {
  auto r = client_msg_from_json(R"({"t":"viewport","streams":[null,[1280,720]]})");
  ASSERT_TRUE(r.ok()) << r.message();
  const auto& v = std::get<client::Viewport>(*r);
  ASSERT_EQ(v.streams.size(), 2u);
  EXPECT_FALSE(v.streams[0]);
  EXPECT_EQ(*v.streams[1], (std::array<uint32_t, 2>{1280, 720}));
}

TEST(ClientMsg, WhitespaceAfterTheMessageIsAccepted) {
  EXPECT_TRUE(client_msg_from_json("{\"t\":\"sas\"} \t\r\n").ok());
  EXPECT_TRUE(client_msg_from_json(" \n{ \"t\" : \"sas\" }").ok());
}

TEST(ClientMsg, NestingBeyondTheLimitIsRefused) {
  std::string ok = R"({"t":"sas","x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(client_msg_from_json(ok).ok());
  std::string deep = R"({"t":"sas","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 142");
  // Far deeper input must not exhaust the stack.
  EXPECT_FALSE(client_msg_from_json(std::string(1 << 20, '[')).ok());
}

TEST(ClientMsg, EscapedKeysAndTagsAreDecodedBeforeMatching) {
  auto r = client_msg_from_json(R"({"\u0074":"net\u0053tats","dro\u0070ped":1,"frames":2})");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(std::get<Report>(*r).dropped, 1u);
}

TEST(ClientMsg, RecordVariantsWriteTheirKeysBesideTheTag) {
  ClientMsg m = Report{1, 2, 3.0, std::nullopt};
  EXPECT_EQ(json::to_json(m), R"({"t":"netStats","dropped":1,"frames":2,"latency_ms":3.0,"received_bps":null})");
  ClientMsg u = client::Sas{};
  EXPECT_EQ(json::to_json(u), R"({"t":"sas"})");
  auto back = client_msg_from_json(json::to_json(m));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, m);
}

}  // namespace
}  // namespace quelt::messages
