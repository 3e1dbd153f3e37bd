#include "state/posture.h"

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "state/tailnet.h"

namespace quelt {
namespace {

const std::string kChrome119 =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.0.0 Safari/537.36";
const std::string kEdge121 =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.0.0 "
    "Safari/537.36 Edg/121.0.0.0";
const std::string kSafari17 =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 "
    "Safari/605.1.15";
const std::string kIpad =
    "Mozilla/5.0 (iPad; CPU OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Macintosh Version/17.4 "
    "Mobile/15E148 Safari/604.1";
const std::string kAndroid =
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Mobile "
    "Safari/537.36";

TailnetFacts tailnet(std::vector<std::string> tags, std::optional<std::string> os = std::nullopt,
                     bool same_user = false) {
  return TailnetFacts{std::move(tags), std::move(os), same_user};
}

TEST(Posture, Rules) {
  const std::string kTagRefusal = "this computer only lets in tailnet devices tagged tag:ci";
  const std::string kNoSystem = "this computer couldn't tell which system this device runs";
  const std::string kNoVersion = "this computer couldn't tell which browser version this is";
  const struct {
    const char* name;
    PostureRules rules;
    DeviceFacts device;
    std::optional<std::string> refusal;
  } cases[] = {
      {"no rules", {}, {}, std::nullopt},
      {"tag matches", {{"tag:ci"}, {}, 0}, {tailnet({"tag:x", "tag:ci"}), std::nullopt}, std::nullopt},
      {"tag case differs", {{"tag:ci"}, {}, 0}, {tailnet({"tag:CI"}), std::nullopt}, kTagRefusal},
      {"own tailnet user", {{"tag:ci"}, {}, 0}, {tailnet({}, std::nullopt, true), std::nullopt}, std::nullopt},
      {"local network viewer", {{"tag:ci"}, {}, 0}, {std::nullopt, kChrome119}, std::nullopt},
      {"two tags listed",
       {{"tag:a", "tag:b"}, {}, 0},
       {tailnet({}), std::nullopt},
       "this computer only lets in tailnet devices tagged tag:a or tag:b"},
      {"tailnet OS", {{}, {"macos", "windows"}, 0}, {tailnet({}, "macos"), kAndroid}, std::nullopt},
      {"tailnet OS even empty",
       {{}, {"macos"}, 0},
       {tailnet({}, ""), kSafari17},
       "this computer doesn't let in  devices (according to Tailscale); allowed: macos"},
      {"iPad before Macintosh",
       {{}, {"macos", "windows"}, 0},
       {std::nullopt, kIpad},
       "this computer doesn't let in ios devices (reported by the browser); allowed: macos, windows"},
      {"Android before Linux", {{}, {"android"}, 0}, {std::nullopt, kAndroid}, std::nullopt},
      {"no OS marker", {{}, {"linux"}, 0}, {std::nullopt, "curl/8.0"}, kNoSystem},
      {"no User-Agent for OS", {{}, {"linux"}, 0}, {}, kNoSystem},
      {"no OS marker without rule", {}, {std::nullopt, "curl/8.0"}, std::nullopt},
      {"Chrome too old",
       {{}, {}, 120},
       {std::nullopt, kChrome119},
       "this computer needs version 120 or newer of your browser (Chrome 119); update it and try again"},
      {"Edge before Chrome", {{}, {}, 120}, {std::nullopt, kEdge121}, std::nullopt},
      {"Safari version",
       {{}, {}, 120},
       {std::nullopt, kSafari17},
       "this computer needs version 120 or newer of your browser (Safari 17); update it and try again"},
      {"Safari without Version", {{}, {}, 120}, {std::nullopt, "Thing Safari/605"}, kNoVersion},
      {"Chrome followed by a letter", {{}, {}, 120}, {std::nullopt, "Chrome/x Safari/1 Version/130.1"}, std::nullopt},
      {"no User-Agent for version", {{}, {}, 1}, {}, kNoVersion},
      {"huge version", {{}, {}, 1}, {std::nullopt, "Chrome/4294967296"}, kNoVersion},
      {"tag rule first", {{"tag:ci"}, {"ios"}, 500}, {tailnet({}, "linux"), kChrome119}, kTagRefusal},
  };
  for (const auto& c : cases) EXPECT_EQ(posture_check(c.rules, c.device), c.refusal) << c.name;
}

TEST(Posture, BrowserVersion) {
  EXPECT_EQ(posture_browser_version("a Chrome/119.0 Chrome/200", "Chrome/"), 119u);
  EXPECT_EQ(posture_browser_version("Chrome/x Chrome/200", "Chrome/"), std::nullopt);  // only the first counts
  EXPECT_EQ(posture_browser_version("Chrome/4294967295", "Chrome/"), 4294967295u);
  EXPECT_EQ(posture_browser_version("Chrome/4294967296", "Chrome/"), std::nullopt);
  EXPECT_EQ(posture_browser_version("Chrome/000000000000000000000007", "Chrome/"), 7u);
  EXPECT_EQ(posture_browser_version("Firefox/", "Firefox/"), std::nullopt);
  EXPECT_EQ(posture_browser_version("nothing", "Edg/"), std::nullopt);
}

TEST(Posture, WhoisFacts) {
  auto read = [](std::string_view text) {
    auto w = tailnet_whois_parse(text);
    EXPECT_TRUE(w) << text;
    return w ? *w : TailnetWhois{};
  };
  auto whois = read(R"({"Node":{"Tags":["tag:ci",3,"tag:x"],"Hostinfo":{"OS":"macOS"}},
                        "UserProfile":{"LoginName":"ann@example.com"}})");
  auto f = posture_whois_facts(whois, std::string("ann@example.com"));
  EXPECT_EQ(f.tags, (std::vector<std::string>{"tag:ci", "tag:x"}));
  EXPECT_EQ(f.os, "macos");
  EXPECT_TRUE(f.same_user);
  EXPECT_FALSE(posture_whois_facts(whois, std::string("Ann@example.com")).same_user);
  EXPECT_FALSE(posture_whois_facts(whois, std::nullopt).same_user);

  auto odd = read(R"({"Node":{"Tags":"tag:ci","Hostinfo":{"OS":7}},"UserProfile":{"LoginName":1}})");
  auto g = posture_whois_facts(odd, std::string("1"));
  EXPECT_TRUE(g.tags.empty());
  EXPECT_FALSE(g.os);
  EXPECT_FALSE(g.same_user);

  for (const char* other : {"[1,2]", R"([{"ComputedName":"x"},{"LoginName":"x"}])", "null", R"("x")"}) {
    auto h = posture_whois_facts(read(other), std::string("x"));
    EXPECT_TRUE(h.tags.empty()) << other;
    EXPECT_FALSE(h.os) << other;
    EXPECT_FALSE(h.same_user) << other;
  }
}

// One reading of the answer serves the login, the machine name and posture.
TEST(Posture, WhoisAnswerRead) {
  struct Case {
    const char* text;
    std::optional<std::string> login, machine;
  };
  const Case cases[] = {
      {R"({"Node":{"ComputedName":"laptop","Hostinfo":{"Hostname":"host","OS":"linux"}},
          "UserProfile":{"LoginName":"ann@example.com","DisplayName":"Ann"},"CapMap":{"x":[1]}})",
       "ann@example.com", "laptop"},
      {R"({"Node":{"ComputedName":"","Hostinfo":{"Hostname":"host"}},"UserProfile":{"LoginName":""}})", std::nullopt,
       "host"},
      {R"({"Node":{"ComputedName":5,"Hostinfo":{"Hostname":["h"]}},"UserProfile":null})", std::nullopt, std::nullopt},
      {R"({"Node":[1],"UserProfile":"ann"})", std::nullopt, std::nullopt},
      {"{}", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto w = tailnet_whois_parse(c.text);
    ASSERT_TRUE(w) << c.text << ": " << w.message();
    EXPECT_EQ(whois_login(*w), c.login) << c.text;
    EXPECT_EQ(whois_machine_name(*w), c.machine) << c.text;
  }
  for (const char* bad : {"", "not json", R"({"Node":)", "{} {}"}) {
    auto w = tailnet_whois_parse(bad);
    ASSERT_FALSE(w) << bad;
    EXPECT_EQ(w.message(), "bad output");
  }
}

TEST(Posture, RulesComeFromTheSettings) {
  Settings s;
  s.posture_tailnet_tags = {"tag:a"};
  s.posture_os = {"linux"};
  s.posture_min_browser = 99;
  s.posture_passkey_uv = true;
  auto r = posture_rules(s);
  EXPECT_EQ(r.tailnet_tags, s.posture_tailnet_tags);
  EXPECT_EQ(r.os, s.posture_os);
  EXPECT_EQ(r.min_browser, 99u);
}

}  // namespace
}  // namespace quelt
