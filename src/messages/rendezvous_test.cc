#include "messages/rendezvous.h"

#include <gtest/gtest.h>

#include <string>

namespace quelt::messages {
namespace {

using namespace rendezvous;

FromIntroducer decode(const char* text) {
  auto r = from_introducer_from_json(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.message());
  return r.ok() ? *r : FromIntroducer{};
}

TEST(FromIntroducer, ReadsTheBodies) {
  EXPECT_EQ(decode(R"({"t":"challenge","nonce":"abc","v":3})"), FromIntroducer(Challenge{"abc"}));
  EXPECT_EQ(decode(R"({"t":"ready"})"), FromIntroducer(Ready{}));
  EXPECT_EQ(decode(R"({"sdp":"v=0","t":"offer","session":"s1"})"),
            FromIntroducer(Offer{"s1", "v=0", std::nullopt, {}}));
  EXPECT_EQ(
      decode(
          R"({"t":"offer","session":"s1","sdp":"v=0","ip":null,"iceServers":[{"urls":["stun:stun.example:3478"]}]})"),
      FromIntroducer(Offer{"s1", "v=0", std::nullopt, {IceServer{{"stun:stun.example:3478"}, "", ""}}}));
  EXPECT_EQ(
      decode(
          R"({"t":"offer","session":"s","sdp":"x","ip":"10.0.0.2","iceServers":[{"urls":["turn:a","turns:b"],"username":"u","credential":"p"}]})"),
      FromIntroducer(Offer{"s", "x", "10.0.0.2", {IceServer{{"turn:a", "turns:b"}, "u", "p"}}}));
  EXPECT_EQ(
      decode(
          R"({"t":"command","id":"c1","cmd":"{\"op\":\"x\"}","assertion":{"id":"k","clientDataJSON":"e30","authenticatorData":"AA==","signature":"_-8"}})"),
      FromIntroducer(Command{"c1", R"({"op":"x"})", Assertion{"k", "e30", "AA==", "_-8"}}));
  EXPECT_EQ(decode(R"({"t":"enroll","id":"e","cred":"Y3JlZA","key":"a2V5","mac":"bWFj"})"),
            FromIntroducer(Enroll{"e", "Y3JlZA", "a2V5", "bWFj"}));
}

TEST(FromIntroducer, UnknownTagsAreTheCatchAll) {
  EXPECT_EQ(decode(R"({"t":"hello"})"), FromIntroducer(Other{}));
  EXPECT_EQ(decode(R"({"t":"Challenge","nonce":5})"), FromIntroducer(Other{}));
  auto not_string = from_introducer_from_json(R"({"t":1})");
  ASSERT_FALSE(not_string.ok());
  EXPECT_EQ(not_string.message(), "invalid type: integer `1`, expected variant identifier at line 1 column 6");
}

TEST(FromIntroducer, RefusesBodiesThatDontFit) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"t":"offer","session":"s"})", "missing field `sdp`"},
      {R"({"t":"offer","session":"s","sdp":"x","iceServers":null})", "invalid type: null, expected a sequence"},
      {R"({"t":"offer","session":"s","sdp":"x","iceServers":[{"username":"u"}]})", "missing field `urls`"},
      {R"({"t":"offer","session":"s","sdp":"x","sdp":"y"})", "duplicate field `sdp`"},
      {R"({"t":"command","id":"c","cmd":"{}","assertion":{"id":"k","clientDataJSON":"a","authenticatorData":"b"}})",
       "missing field `signature`"},
      {R"({"t":"command","id":"c","cmd":"{}"})", "missing field `assertion`"},
      {R"({"t":"enroll","id":"e","cred":"a","key":"b"})", "missing field `mac`"},
      {R"({"t":"challenge","nonce":7})", "invalid type: integer `7`, expected a string"},
      {R"({"nonce":"x"})", "missing field `t` at line 1 column 13"},
  };
  for (const auto& c : cases) {
    auto r = from_introducer_from_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.error) << c.text;
  }
}

TEST(FromIntroducer, EdgeCasesOfTheRecords) {
  // Extra members are skipped; tags are case-sensitive.
  EXPECT_EQ(decode(R"({"t":"ready","x":[1,{"y":null}]})"), FromIntroducer(Ready{}));
  EXPECT_EQ(decode(R"({"t":"Ready"})"), FromIntroducer(Other{}));
  EXPECT_EQ(decode(R"({"t":"greeting","nonce":"n"})"), FromIntroducer(Other{}));
  EXPECT_EQ(decode(R"({"t":"offer","session":"s","sdp":"v=0","iceServers":[{"urls":["stun:a:3478"]}]})"),
            FromIntroducer(Offer{"s", "v=0", std::nullopt, {IceServer{{"stun:a:3478"}, "", ""}}}));
  EXPECT_EQ(
      decode(
          R"({"t":"command","id":"c","cmd":"{}","assertion":{"id":"k","clientDataJSON":"a","authenticatorData":"b","signature":"s","extra":true}})"),
      FromIntroducer(Command{"c", "{}", Assertion{"k", "a", "b", "s"}}));
  // White space may follow the record; nothing else may.
  EXPECT_EQ(decode("{\"t\":\"ready\"}\n \t\r"), FromIntroducer(Ready{}));
  for (const char* bad : {R"({"t":"offer","session":"s","sdp":"x","iceServers":[{"urls":"stun:a"}]})",
                          R"({"t":"offer","sdp":"x"})", R"({"session":"s","sdp":"x"})",
                          "{\"t\":\"ready\"}\n{\"t\":\"ready\"}", R"({"t":"ready"} x)", "[]", "", R"({"t":"ready")"}) {
    EXPECT_FALSE(from_introducer_from_json(bad).ok()) << bad;
  }
}

TEST(ToIntroducer, CompactWithTheTagFirstAndEveryMember) {
  struct Case {
    ToIntroducer msg;
    const char* json;
  };
  const Case cases[] = {
      {Auth{"K", "S"}, R"({"t":"auth","key":"K","sig":"S"})"},
      {Answer{"s1", "v=0\r\n", "sig"}, R"({"t":"answer","session":"s1","sdp":"v=0\r\n","sig":"sig"})"},
      {AnswerError{"s1", "the host couldn't answer"},
       R"({"t":"error","session":"s1","msg":"the host couldn't answer"})"},
      {CommandResult{"c7", false, ""}, R"({"t":"result","id":"c7","ok":false,"message":""})"},
      {CommandResult{"c8", true, "done \"now\""}, R"({"t":"result","id":"c8","ok":true,"message":"done \"now\""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(introducer_msg_to_json(c.msg), c.json);
  // The key and signature of an auth keep their lengths (87 and 86 characters).
  const std::string key(87, 'k'), sig(86, 's');
  EXPECT_EQ(introducer_msg_to_json(Auth{key, sig}), R"({"t":"auth","key":")" + key + R"(","sig":")" + sig + R"("})");
}

}  // namespace
}  // namespace quelt::messages
