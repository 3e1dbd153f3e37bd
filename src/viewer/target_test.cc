#include "viewer/target.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"
#include "viewer/relative_time.h"

namespace quelt::viewer {
namespace {

Target direct(std::string name, std::string address, std::optional<std::string> token = std::nullopt) {
  Target t;
  t.name = std::move(name);
  t.address = std::move(address);
  t.token = std::move(token);
  return t;
}

TEST(ParseTarget, LinksAndAddresses) {
  const std::string key = "QUJDREVGR0hJSktMTU5PUA==";
  Target remote;
  remote.name = "Remote computer";
  remote.address = "remote:" + key.substr(0, 12);
  remote.rendezvous = RendezvousTarget{"https://rv.home.arpa", key};
  remote.token = "TOK";
  Target with_link = direct("desk", "desk");
  with_link.link = "sec";
  struct Case {
    std::string in;
    std::optional<Target> want;
  };
  const Case cases[] = {
      {"  web+quelt://desk.home.arpa:8443#t=abc \n", direct("desk", "https://desk.home.arpa:8443", "abc")},
      {"web+quelt:desk", direct("desk", "desk")},
      {"https://desk", direct("desk", "desk")},
      {"http://10.0.0.5", direct("10.0.0.5", "http://10.0.0.5")},
      {"10.0.0.5:8443/files?x=1", direct("10.0.0.5", "https://10.0.0.5:8443")},
      {"[::1]:8443", direct("[::1]", "https://[::1]:8443")},
      {"http://desk.lan:8080/x", direct("desk", "http://desk.lan:8080")},
      {"https://rv.home.arpa/c#r=" + key + "&t=TOK", remote},
      {"https://desk#l=sec", with_link},
      {"host:abc", direct("host", "https://host:abc")},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"https://", std::nullopt},
      {"my desk", std::nullopt},
      {"https://a b/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_target(c.in), c.want) << c.in;
}

TEST(ParseTarget, FragmentValues) {
  EXPECT_EQ(fragment_value("t=a&t=b", 't'), "a");
  EXPECT_EQ(fragment_value("&&t=", 't'), "");
  EXPECT_EQ(fragment_value("tx=1", 't'), std::nullopt);
  EXPECT_EQ(fragment_value("t", 't'), std::nullopt);
  EXPECT_EQ(fragment_value("l=x&t=%41", 't'), "%41");
}

TEST(ViewerDebugLog, LineFormAndFile) {
  EXPECT_EQ(viewer_debug_line(1.5, "hi"), "1.5s viewer: hi");
  EXPECT_EQ(viewer_debug_line(-3, "x"), "0s viewer: x");
  EXPECT_EQ(viewer_debug_line(2, "y"), "2s viewer: y");
  testing::TempDir dir;
  auto file = dir.path() / "debug.log";
  ::setenv("QUELT_VIEWER_DEBUG", file.c_str(), 1);
  viewer_debug_log("one");
  viewer_debug_log("two");
  ::unsetenv("QUELT_VIEWER_DEBUG");
  viewer_debug_log("three");
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  EXPECT_NE(text.find("s viewer: one\n"), std::string::npos);
  EXPECT_NE(text.find("s viewer: two\n"), std::string::npos);
  EXPECT_EQ(text.find("three"), std::string::npos);
}

TEST(RelativeTime, SinceAndLeft) {
  const int64_t now = 1'800'000'000;
  const std::pair<int64_t, const char*> since[] = {
      {59, "Just now"},        {60, "1 min ago"},      {3599, "59 min ago"}, {3600, "1 h ago"},
      {90000, "25 hours ago"}, {172800, "2 days ago"}, {86400, "1 day ago"}, {-50, "Just now"},
  };
  for (auto [ago, want] : since) EXPECT_EQ(format_time_since(now - ago, now), want) << ago;
  const std::pair<int64_t, const char*> left[] = {
      {1, "1 min left"},     {0, "1 min left"},         {-10, "1 min left"},     {3601, "2 hours left"},
      {3600, "1 hour left"}, {172799, "48 hours left"}, {172800, "2 days left"}, {61, "2 min left"},
  };
  for (auto [in, want] : left) EXPECT_EQ(format_time_left(now + in, now), want) << in;
  EXPECT_EQ(format_time_since(5, -1), "Just now");
  EXPECT_EQ(format_time_left(7200, -1), "2 hours left");
}

TEST(PinnedLookup, PinnedNameLiteralsAndResolution) {
  PinnedResolver desk{"desk", *ip_parse("10.0.0.7")};
  struct Case {
    const char* text;
    const char* want;  // address and port as text; empty: no address
  };
  const Case cases[] = {
      {"desk:9000", "10.0.0.7:9000"}, {"desk:", "10.0.0.7:443"},      {"desk:+80", "10.0.0.7:80"},
      {"desk:70000", "10.0.0.7:443"}, {"desk:x", "10.0.0.7:443"},     {"127.0.0.1:5", "127.0.0.1:5"},
      {"[::1]:8443", "::1:8443"},     {"localhost:7", "127.0.0.1:7"},
  };
  for (const auto& c : cases) {
    auto r = pinned_lookup(desk, c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.message();
    ASSERT_TRUE(r->has_value()) << c.text;
    std::string got = ip_text((*r)->address) + ":" + std::to_string((*r)->port);
    if (std::string(c.text).starts_with("localhost") && (*r)->address.v6) got = "127.0.0.1:7";  // either loopback
    EXPECT_EQ(got, c.want) << c.text;
  }
  // The pinned name is matched byte for byte: another spelling is looked up
  // by the system (and here fails or finds something else, never 10.0.0.7).
  auto other = pinned_lookup(desk, "Desk.invalid:9000");
  EXPECT_TRUE(!other || !other->has_value() || ip_text((*other)->address) != "10.0.0.7");
  // Without a resolver the pinned name means nothing special.
  auto plain = pinned_lookup(std::nullopt, "10.0.0.9:1");
  ASSERT_TRUE(plain && plain->has_value());
  EXPECT_EQ(ip_text((*plain)->address), "10.0.0.9");
}

}  // namespace
}  // namespace quelt::viewer
