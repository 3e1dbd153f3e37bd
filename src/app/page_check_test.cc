#include "app/page_check.h"

#include <gtest/gtest.h>

namespace quelt::app {
namespace {

Page sample() {
  Page page = page_frame("Sample", "");
  page.sections.push_back(card({
      setting_row("Sound", "", {toggle("sound", "Sound", true)}),
      setting_row("Name", "", {text_input("setting-name", "", "A name")}),
      setting_row("Later", "", {toggle("later", "Later", false, false)}),
      plain_row({button("send", "Send"), icon_button("copy", "copy", "Copy")}),
  }));
  return page;
}

TEST(PageCheck, EachControlItsClickEachClickItsControlAndNoIdTwice) {
  // An input's text and a disabled control need no click.
  EXPECT_EQ(page_check(sample(), {"sound", "send", "copy"}), std::vector<std::string>{});
  EXPECT_EQ(page_click_ids(sample()), (std::set<std::string, std::less<>>{"copy", "send", "sound"}));

  EXPECT_EQ(page_check(sample(), {"sound", "send"}), std::vector<std::string>{"no click reaches \"copy\""});
  EXPECT_EQ(page_check(sample(), {"sound", "send", "copy", "gone"}),
            std::vector<std::string>{"\"gone\" is handled but no control has it"});

  Page twice = sample();
  twice.sections.push_back(card({plain_row({button("send", "Send again")})}));
  EXPECT_EQ(page_check(twice), std::vector<std::string>{"id \"send\" is used 2 times"});
  EXPECT_EQ(page_check(sample()), std::vector<std::string>{});
}

}  // namespace
}  // namespace quelt::app
