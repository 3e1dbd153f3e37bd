#include "base/json_io.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quelt {
namespace {

TEST(JsonParseObject, AcceptsOneObjectWithWhiteSpaceAround) {
  auto r = json_parse_object(" \r\n\t{\"a\": 1, \"b\": {\"a\": 2}}\n ");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ((*r)["b"]["a"], 2);
}

TEST(JsonParseObject, RefusesWhatTheFileFormForbids) {
  const char* cases[] = {
      "\xEF\xBB\xBF{}",        // byte-order mark
      "{} // note",            // comment after the object
      "{}{}",                  // two values
      "[]",                    // not an object
      "{\"a\": 1, \"a\": 2}",  // key twice
      "{\"o\": {\"k\": 1, \"k\": 1}}",
      "{\"a\": \"\xff\"}",  // not UTF-8
      "",
      "{\"a\": 1} x",
  };
  for (const char* c : cases) EXPECT_FALSE(json_parse_object(c).ok()) << c;
}

TEST(JsonParseObject, SameKeyInSiblingObjectsIsFine) {
  EXPECT_TRUE(json_parse_object(R"({"x": {"k": 1}, "y": {"k": 2}})").ok());
}

TEST(JsonDumpPretty, TwoSpacesColonSpaceNoFinalLineFeed) {
  nlohmann::ordered_json v;
  v["b"] = true;
  v["a"] = nlohmann::ordered_json::array({"x"});
  v["e"] = nlohmann::ordered_json::array();
  v["n"] = nullptr;
  auto r = json_dump_pretty(v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "{\n  \"b\": true,\n  \"a\": [\n    \"x\"\n  ],\n  \"e\": [],\n  \"n\": null\n}");
  nlohmann::ordered_json bad = {{"k", std::string("\xff")}};
  EXPECT_FALSE(json_dump_pretty(bad).ok());
}

}  // namespace
}  // namespace quelt
