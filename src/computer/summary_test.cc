#include "computer/summary.h"

#include <gtest/gtest.h>

namespace quelt::computer {
namespace {

TEST(Summary, OneLineForEveryKind) {
  struct Case {
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {R"({"action":"screenshot"})", ""},
      {R"({"action":"screenshot","display":2})", "display 2"},
      {R"({"action":"click","x":10.4,"y":20.6})", "left ×1 at 10, 21"},
      {R"({"action":"click","x":1,"y":2,"button":"right","count":2})", "right ×2 at 1, 2"},
      {R"({"action":"move","x":3,"y":4})", "at 3, 4"},
      {R"({"action":"scroll","x":3,"y":4,"dx":0,"dy":5})", "at 3, 4"},
      {R"({"action":"drag","from_x":1,"from_y":2,"to_x":3,"to_y":4})", "1, 2 → 3, 4"},
      {R"({"action":"type","text":"héllo"})", "5 characters"},
      {R"({"action":"key","keys":"ctrl+c"})", "ctrl+c"},
      {R"({"action":"snapshot","app":"gedit"})", "gedit"},
      {R"({"action":"set_value","ref":"e3","text":"abc"})", "e3: 3 characters"},
      {R"({"action":"check_answer","id":7})", "question 7"},
      {R"({"action":"record","stop":4,"start":true})", "stop 4"},
      {R"({"action":"record","start":true})", "start"},
      {R"({"action":"record"})", "5 s"},
      {R"({"action":"record","seconds":2.5})", "2.5 s"},
      {R"({"action":"run_command","command":"ls -l"})", "5 characters"},
      {R"({"action":"open","app":"","url":"https://x"})", "https://x"},
      {R"({"action":"apps"})", ""},
  };
  for (const auto& c : cases) {
    auto action = messages::action_from_text(c.body);
    ASSERT_TRUE(action) << c.body << ": " << action.error().message;
    EXPECT_EQ(action_summary_text(*action, false), c.text) << c.body;
  }
  auto key = messages::action_from_text(R"({"action":"key","keys":"a"})");
  ASSERT_TRUE(key);
  EXPECT_EQ(action_summary_text(*key, true), "a key, into a password field");
  auto help = messages::action_from_text(R"({"action":"request_help","text":")" + std::string(250, 'x') + "\"}");
  ASSERT_TRUE(help);
  EXPECT_EQ(action_summary_text(*help, false), std::string(200, 'x'));
}

TEST(Summary, OneLineText) {
  EXPECT_EQ(one_line_text("  a \n\t b  ", 80), "a b");
  EXPECT_EQ(one_line_text(std::string(81, 'y'), 80), std::string(80, 'y') + "…");
  EXPECT_EQ(one_line_text(std::string(80, 'y'), 80), std::string(80, 'y'));
  EXPECT_EQ(one_line_text("ééé", 2), "éé…");
}

}  // namespace
}  // namespace quelt::computer
