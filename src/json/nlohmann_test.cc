#include "json/nlohmann.h"

#include <gtest/gtest.h>

namespace quelt::json {
namespace {

using json = nlohmann::ordered_json;

TEST(JsonListRemoveSameId, RemovesByIdWithinTheSameKind) {
  struct Row {
    const char* name;
    const char* list;
    const char* item;
    const char* left;
  };
  const Row rows[] = {
      {"one of three", R"([{"id":1},{"id":2},{"id":3}])", R"({"id":2})", R"([{"id":1},{"id":3}])"},
      {"duplicates both go", R"([{"id":2,"a":1},{"id":1},{"id":2,"a":2}])", R"({"id":2})", R"([{"id":1}])"},
      {"no id removes those without one", R"([{"id":1},{},{"id":null},"x",{"id":3}])", R"({})",
       R"([{"id":1},{"id":3}])"},
      {"2 against 2.0 stays", R"([{"id":2},{"id":3}])", R"({"id":2.0})", R"([{"id":2},{"id":3}])"},
      {"-1 against -1 goes", R"([{"id":-1},{"id":1}])", R"({"id":-1})", R"([{"id":1}])"},
      {"texts and lists compare whole", R"([{"id":"2"},{"id":[1,2.0]},{"id":[1,2]}])", R"({"id":[1,2]})",
       R"([{"id":"2"},{"id":[1,2.0]}])"},
      {"objects as maps", R"([{"id":{"a":1,"b":2}},{"id":{"a":1}}])", R"({"id":{"b":2,"a":1}})", R"([{"id":{"a":1}}])"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    json list = json::parse(r.list);
    json_list_remove_same_id(list, json::parse(r.item));
    EXPECT_EQ(list.dump(), json::parse(r.left).dump());
  }
  json not_a_list = json::parse(R"({"id":1})");
  json_list_remove_same_id(not_a_list, json::parse(R"({"id":1})"));
  EXPECT_EQ(not_a_list, json::parse(R"({"id":1})"));
}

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
