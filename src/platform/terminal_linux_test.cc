// Keys from the bytes a terminal sends, and when plain marks are used.
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

TEST(KeyDecode, BytesToKeys) {
  struct Case {
    std::string bytes;
    bool complete;
    Key key;
    char32_t ch;
    size_t used;
  };
  const Case cases[] = {
      {"\x1b[A", false, Key::kUp, 0, 3},      {"\x1b[B", false, Key::kDown, 0, 3},
      {"\x1b[C", false, Key::kRight, 0, 3},   {"\x1b[D", false, Key::kLeft, 0, 3},
      {"\x1bOA", false, Key::kUp, 0, 3},      {"\x1bOD", false, Key::kLeft, 0, 3},
      {"\x1b[1;5B", false, Key::kDown, 0, 6}, {"\x1b[3~x", false, Key::kOther, 0, 4},  // Delete: one key, whole
      {"\x1b", true, Key::kEscape, 0, 1},     {"\x1b\x1b[A", false, Key::kEscape, 0, 1},
      {"\x1bx", false, Key::kOther, 0, 2},    {"\r", false, Key::kEnter, 0, 1},
      {"\n", false, Key::kEnter, 0, 1},       {"\x7f", false, Key::kBackspace, 0, 1},
      {"\x08", false, Key::kBackspace, 0, 1}, {"\x03", false, Key::kCtrlC, 0, 1},
      {"\x0e", false, Key::kCtrlN, 0, 1},     {"\x10", false, Key::kCtrlP, 0, 1},
      {"\x01", false, Key::kOther, 0, 1},     {"k", false, Key::kChar, U'k', 1},
      {"é!", false, Key::kChar, U'é', 2},     {"€", false, Key::kChar, U'€', 3},
      {"\xe2\x82", true, Key::kOther, 0, 1},  {"\xff", false, Key::kOther, 0, 1},
  };
  for (const auto& c : cases) {
    auto d = key_decode(c.bytes, c.complete);
    EXPECT_EQ(d.press.key, c.key) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(d.press.ch, c.ch) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(d.used, c.used) << ::testing::PrintToString(c.bytes);
  }
  // The starts of keys still coming wait for the rest.
  for (std::string part : {"\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\xe2\x82", ""}) {
    EXPECT_EQ(key_decode(part, false).used, 0u) << ::testing::PrintToString(part);
  }
}

TEST(PlainMarks, NoUtf8LocaleOrADumbTerminal) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    const char* term;
    bool plain;
  };
  const Case cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", "xterm-256color", false},
      {nullptr, nullptr, "en_US.utf8", "xterm", false},
      {nullptr, nullptr, "en_US.UTF-8", "dumb", true},
      {"C", nullptr, "en_US.UTF-8", "xterm", true},  // LC_ALL wins
      {nullptr, "de_DE.UTF-8", "C", "xterm", false},
      {"", nullptr, "C.UTF-8", "xterm", false},  // an empty variable counts as unset
      {nullptr, nullptr, nullptr, "xterm", true},
      {nullptr, nullptr, "POSIX", nullptr, true},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv a("LC_ALL", c.lc_all ? std::optional<std::string>(c.lc_all) : std::nullopt);
    testing::ScopedEnv b("LC_CTYPE", c.lc_ctype ? std::optional<std::string>(c.lc_ctype) : std::nullopt);
    testing::ScopedEnv l("LANG", c.lang ? std::optional<std::string>(c.lang) : std::nullopt);
    testing::ScopedEnv t("TERM", c.term ? std::optional<std::string>(c.term) : std::nullopt);
    EXPECT_EQ(terminal_plain_marks(), c.plain) << (c.lang ? c.lang : "-") << " " << (c.term ? c.term : "-");
  }
}

}  // namespace
}  // namespace quelt
