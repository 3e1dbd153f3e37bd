#include "web/util.h"

#include <gtest/gtest.h>

namespace quelt::web {
namespace {

TEST(BindListText, NoneAndAddresses) {
  EXPECT_EQ(bind_list_text(std::nullopt), "0.0.0.0");
  EXPECT_EQ(bind_list_text(std::vector<std::string>{"192.0.2.1", "::1"}), "192.0.2.1, [::1]");
  EXPECT_EQ(bind_list_text(std::vector<std::string>{}), "");
}

}  // namespace
}  // namespace quelt::web
