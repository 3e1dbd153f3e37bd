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
  EXPECT_EQ(decode(R"({"t":"offer","session":"s1","sdp":"v=0","ip":null,"iceServers":[{"urls":["stun:stun.example:3478"]}]})"),
            FromIntroducer(Offer{"s1", "v=0", std::nullopt, {IceServer{{"stun:stun.example:3478"}, "", ""}}}));
  EXPECT_EQ(decode(R"({"t":"offer","session":"s","sdp":"x","ip":"10.0.0.2","iceServers":[{"urls":["turn:a","turns:b"],"username":"u","credential":"p"}]})"),
            FromIntroducer(Offer{"s", "x", "10.0.0.2", {IceServer{{"turn:a", "turns:b"}, "u", "p"}}}));
  EXPECT_EQ(decode(R"({"t":"command","id":"c1","cmd":"{\"op\":\"x\"}","assertion":{"id":"k","clientDataJSON":"e30","authenticatorData":"AA==","signature":"_-8"}})"),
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

}  // namespace
}  // namespace quelt::messages
