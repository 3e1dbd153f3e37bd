#include "remote/introducer_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quelt::remote {
namespace {

using namespace messages::rendezvous;

TEST(CandidateSummary, CountsByTypeAndFamilyInKeyOrder) {
  struct Case {
    const char* sdp;
    const char* summary;
  };
  const Case cases[] = {
      {"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\n", "no candidates"},
      {"", "no candidates"},
      {"a=candidate:1 1 udp 2122260223 10.0.0.2 50000 typ host\r\n"
       "a=candidate:2 1 udp 2122260223 10.0.0.3 50001 typ host\r\n"
       "a=candidate:3 1 udp 2122260223 6f1e1c2a-aaaa.local 50002 typ host\r\n"
       "a=candidate:4 1 udp 1686052607 2001:db8::5 50003 typ srflx raddr :: rport 0\r\n",
       "1 host mdns, 2 host v4, 1 srflx v6"},
      // Seven fields: no type, skipped; a line feed without a carriage return.
      {"a=candidate:1 1 udp 2122260223 10.0.0.2 50000 typ\n"
       "a=candidate:2 1 udp 41885439 192.0.2.9 3478 typ relay raddr 0.0.0.0 rport 0\n",
       "1 relay v4"},
      // Not at the line's start, too short, another attribute: none counted.
      {" a=candidate:1 1 udp 1 10.0.0.2 5 typ host\na=candidate:\na=candidates 1 udp 1 10.0.0.2 5 typ host\n",
       "no candidates"},
      // Tabs and runs of blanks split fields too; an empty address field can't
      // occur, so the fifth field is the next one.
      {"a=candidate:1\t1 udp  1 fe80::1%2 5 typ host\r\n", "1 host v6"},
      {"a=candidate:1 1 tcp 1 HOST.LOCAL 9 typ host tcptype active\r\n", "1 host v4"},
  };
  for (const auto& c : cases) EXPECT_EQ(sdp_candidate_summary(c.sdp), c.summary) << c.sdp;
}

TEST(IntroducerParse, OneValueThenOnlyWhiteSpace) {
  auto ready = introducer_parse_message("{\"t\":\"ready\"}\n");
  ASSERT_TRUE(ready.ok()) << ready.message();
  EXPECT_EQ(*ready, messages::FromIntroducer(Ready{}));
  auto spaced = introducer_parse_message(" \t{\"t\":\"challenge\",\"nonce\":\"n\"}\r\n \t");
  ASSERT_TRUE(spaced.ok()) << spaced.message();
  EXPECT_EQ(*spaced, messages::FromIntroducer(Challenge{"n"}));

  for (const char* text : {"{\"t\":\"ready\"}{\"t\":\"ready\"}", "{\"t\":\"ready\"}\nx", "pong", "pong ", "", "\n"}) {
    EXPECT_FALSE(introducer_parse_message(text).ok()) << text;
  }
}

TEST(IntroducerParse, WrongShapesNameTheShapeExpected) {
  struct Case {
    const char* frame;
    const char* error;
  };
  const Case cases[] = {
      {R"(["challenge"])", "invalid length 0, expected struct variant FromIntroducer::Challenge with 1 element"},
      {R"(["offer"])", "invalid length 0, expected struct variant FromIntroducer::Offer with 4 elements"},
      {R"(["command"])", "invalid length 0, expected struct variant FromIntroducer::Command with 3 elements"},
      {R"(["enroll"])", "invalid length 0, expected struct variant FromIntroducer::Enroll with 4 elements"},
      {R"({"t":"offer","session":"s","sdp":"x","iceServers":[7]})",
       "invalid type: integer `7`, expected struct IceServer"},
      {R"([1])", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {R"({"t":["challenge"]})", "invalid type: sequence, expected variant identifier at line 1 column 6"},
      {R"({"t":"challenge"})", "missing field `nonce`"},
      {R"({"t":"challenge","nonce":"a","nonce":"b"})", "duplicate field `nonce`"},
  };
  for (const auto& c : cases) {
    auto r = introducer_parse_message(c.frame);
    ASSERT_FALSE(r.ok()) << c.frame;
    EXPECT_EQ(r.message(), c.error) << c.frame;
  }
}

}  // namespace
}  // namespace quelt::remote
