#include "json/nlohmann.h"

#include <gtest/gtest.h>

namespace quelt::json {
namespace {

using json = nlohmann::ordered_json;

TEST(JsonGetString, TheTextOrEmptyNeverThrowing) {
  EXPECT_EQ(json_get_string(json::parse(R"({"a":"x"})"), "a"), "x");
  EXPECT_EQ(json_get_string(json::parse(R"({"a":1})"), "a"), "");
  EXPECT_EQ(json_get_string(json::parse(R"({"b":"x"})"), "a"), "");
  EXPECT_EQ(json_get_string(json::parse(R"(["a"])"), "a"), "");
  EXPECT_EQ(json_get_string(json(), "a"), "");
  EXPECT_EQ(json_get_string(json::parse(R"({})"), "t"), "");
  EXPECT_EQ(json_get_string(json::parse(R"({"t":5})"), "t"), "");
  EXPECT_EQ(json_get_string(json::parse(R"({"t":"chat"})"), "t"), "chat");
}

}  // namespace
}  // namespace quelt::json
