#include "mcp/catalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quelt::mcp {
namespace {

std::string golden_tools() {
  const char* src = std::getenv("QUELT_SOURCE_DIR");
  std::ifstream f(std::filesystem::path(src ? src : ".") / "src" / "mcp" / "testdata" / "tools_list.json",
                  std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::string text = s.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(McpCatalogue, IsTheGoldenListByteForByteOnEveryCall) {
  const std::string first = mcp_tools_list().dump();
  EXPECT_EQ(first, golden_tools());
  EXPECT_EQ(mcp_tools_list().dump(), first);
}

TEST(McpCatalogue, ShapeOfEveryTool) {
  const Json tools = mcp_tools_list();
  ASSERT_EQ(tools.size(), 22u);
  std::set<std::string> names;
  for (size_t i = 0; i < tools.size(); ++i) {
    const Json& t = tools[i];
    std::vector<std::string> keys, schema_keys;
    for (auto& [k, v] : t.items()) keys.push_back(k);
    for (auto& [k, v] : t["inputSchema"].items()) schema_keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema", "annotations"}));
    EXPECT_EQ(schema_keys, (std::vector<std::string>{"type", "properties", "required"}));
    names.insert(t["name"].get<std::string>());
    const Json& props = t["inputSchema"]["properties"];
    if (i == 0) {
      EXPECT_EQ(props, Json::object());
      continue;
    }
    // `machine` closes every other tool's properties and is never required.
    ASSERT_FALSE(props.empty());
    EXPECT_EQ(std::prev(props.end()).key(), "machine");
    for (const auto& r : t["inputSchema"]["required"]) EXPECT_NE(r, "machine");
  }
  EXPECT_EQ(names.size(), 22u);
  EXPECT_EQ(tools[0]["name"], "list_machines");
  EXPECT_EQ(tools[21]["name"], "check_answer");
}

TEST(McpCatalogue, HintsAndBounds) {
  const Json tools = mcp_tools_list();
  auto tool = [&](std::string_view name) {
    for (const auto& t : tools) {
      if (t["name"] == name) return t;
    }
    return Json();
  };
  for (const auto& t : tools) {
    const bool shell = t["name"] == "run_command";
    EXPECT_EQ(t["annotations"]["destructiveHint"], shell) << t["name"];
    EXPECT_EQ(t["annotations"]["openWorldHint"], shell) << t["name"];
  }
  for (const char* ro : {"record", "check_answer", "screenshot", "wait_for_change"}) {
    EXPECT_EQ(tool(ro)["annotations"]["readOnlyHint"], true) << ro;
  }
  EXPECT_EQ(tool("click")["annotations"]["readOnlyHint"], false);
  struct Bound {
    const char* tool;
    const char* prop;
    const char* key;
    int value;
  };
  const Bound bounds[] = {{"click", "clicks", "minimum", 1},
                          {"click", "clicks", "maximum", 3},
                          {"snapshot", "max_lines", "minimum", 20},
                          {"snapshot", "max_lines", "maximum", 2000},
                          {"run_command", "timeout_seconds", "minimum", 1},
                          {"run_command", "timeout_seconds", "maximum", 600},
                          {"batch", "steps", "minItems", 1},
                          {"batch", "steps", "maxItems", 20},
                          {"wait_for_change", "region", "minItems", 4},
                          {"wait_for_change", "region", "maxItems", 4},
                          {"record", "seconds", "exclusiveMinimum", 0},
                          {"record", "seconds", "maximum", 60},
                          {"wait_for_change", "idle_ms", "minimum", 0},
                          {"confirm", "wait_seconds", "minimum", 0}};
  for (const auto& b : bounds) {
    const Json v = tool(b.tool)["inputSchema"]["properties"][b.prop][b.key];
    EXPECT_TRUE(v.is_number_integer()) << b.tool << " " << b.prop << " " << b.key;
    EXPECT_EQ(v, b.value) << b.tool << " " << b.prop << " " << b.key;
  }
  for (const auto& [tool_name, prop] : {std::pair{"app_link", "minutes"}, {"wait_for_change", "timeout_ms"}}) {
    const Json p = tool(tool_name)["inputSchema"]["properties"][prop];
    EXPECT_FALSE(p.contains("minimum") || p.contains("maximum")) << prop;
  }
  const Json steps = tool("batch")["inputSchema"]["properties"]["steps"];
  EXPECT_EQ(steps["items"]["properties"]["tool"]["enum"].size(), 12u);
  EXPECT_EQ(steps["items"]["properties"]["tool"]["enum"].back(), "pause");
}

}  // namespace
}  // namespace quelt::mcp
