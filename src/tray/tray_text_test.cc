#include "tray/tray_text.h"

#include <gtest/gtest.h>

namespace quelt::tray {
namespace {

using session::ViewerInfo;
using session::ViewerKind;

constexpr uint64_t kSecond = 10'000'000;  // FILETIME units
constexpr uint64_t kNow = 133'000'000'000'000'000ull;

ViewerInfo viewer(std::string device, ViewerKind kind, uint64_t seconds_ago, std::string addr = "") {
  ViewerInfo v;
  v.device = std::move(device);
  v.kind = kind;
  v.since = kNow - seconds_ago * kSecond;
  v.remote = !addr.empty();
  v.addr = std::move(addr);
  return v;
}

size_t utf16_units(std::string_view text) {
  size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) units += (c & 0xF8) == 0xF0 ? 2 : 1;
  }
  return units;
}

TEST(TrayTooltip, ByTheNumberOfViewers) {
  struct Case {
    std::vector<ViewerInfo> viewers;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, "Quelt: no one is viewing this computer"},
      {{viewer("Sam", ViewerKind::Guest, 30)}, "Quelt: Sam · guest · just now is viewing"},
      {{viewer("Sam", ViewerKind::Guest, 30), viewer("Jo", ViewerKind::Token, 5),
        viewer("Kim", ViewerKind::Tailnet, 4000)},
       "Quelt: 3 viewing this computer"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_tooltip(c.viewers, kNow), c.text);
}

TEST(TrayTooltip, AgesAndRemoteDescriptions) {
  struct Case {
    ViewerInfo viewer;
    std::string description;
  };
  ViewerInfo ahead = viewer("Sam", ViewerKind::Token, 0);
  ahead.since = kNow + 90 * kSecond;
  const std::vector<Case> cases = {
      {viewer("Sam", ViewerKind::Token, 59), "Sam · token · just now"},
      {viewer("Sam", ViewerKind::Token, 60), "Sam · token · 1 min"},
      {viewer("Sam", ViewerKind::Tailnet, 3599), "Sam · your tailnet · 59 min"},
      {viewer("Sam", ViewerKind::Token, 3600), "Sam · token · 1 h 0 min"},
      {viewer("Sam", ViewerKind::Guest, 7380), "Sam · guest · 2 h 3 min"},
      {ahead, "Sam · token · just now"},
      {viewer("Sam", ViewerKind::Guest, 120, "203.0.113.9"), "Sam · remote guest from 203.0.113.9 · 2 min"},
      {viewer("Sam", ViewerKind::Tailnet, 0, "2001:db8::5"), "Sam · remote from 2001:db8::5 · just now"},
      {viewer("Sam", ViewerKind::Token, 0, "198.51.100.4"), "Sam · remote from 198.51.100.4 · just now"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_tooltip({c.viewer}, kNow), "Quelt: " + c.description + " is viewing");
  }
}

TEST(TrayTooltip, ALongNameIsCutTo127Units) {
  const std::string text = tray_tooltip({viewer(std::string(200, 'n'), ViewerKind::Guest, 30)}, kNow);
  EXPECT_EQ(utf16_units(text), 127u);
  EXPECT_EQ(text, "Quelt: " + std::string(120, 'n'));
}

TEST(TrayTooltip, TheCutNeverSplitsACharacter) {
  // "Quelt: " is 7 units; each emoji takes two, each "é" one (two bytes).
  std::string emoji;
  for (int i = 0; i < 100; ++i) emoji += "\U0001F600";
  const std::string cut = tray_tooltip({viewer(emoji, ViewerKind::Guest, 0)}, kNow);
  EXPECT_EQ(utf16_units(cut), 127u);  // 7 + 60 pairs
  EXPECT_EQ(cut, "Quelt: " + emoji.substr(0, 60 * 4));

  std::string odd = "x";
  for (int i = 0; i < 100; ++i) odd += "\U0001F600";
  const std::string cut_odd = tray_tooltip({viewer(odd, ViewerKind::Guest, 0)}, kNow);
  EXPECT_EQ(utf16_units(cut_odd), 126u);  // the 128th unit would be half a pair
  EXPECT_EQ(cut_odd, "Quelt: x" + emoji.substr(0, 59 * 4));

  EXPECT_EQ(utf16_cut("\xC3\xA9\xC3\xA9", 1), "\xC3\xA9");
  EXPECT_EQ(utf16_cut("a\xFF"
                      "b",
                      10),
            "a\xEF\xBF\xBD"
            "b");  // a broken byte reads as U+FFFD
}

}  // namespace
}  // namespace quelt::tray
