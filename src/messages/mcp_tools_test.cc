#include "messages/mcp_tools.h"

#include <gtest/gtest.h>

#include <string>

#include "messages/action.h"

namespace quelt::messages {
namespace {

json::Any any(const char* text) {
  auto a = json::Any::from_text(text);
  EXPECT_TRUE(a.ok()) << text;
  return a.ok() ? *a : json::Any();
}

std::string compose(std::string_view tool, const char* args) {
  auto r = mcp_tool_to_actions(tool, any(args));
  EXPECT_TRUE(r.has_value()) << tool;
  return r ? r->text() : std::string();
}

TEST(McpTools, ComposeTheActionObject) {
  struct Case {
    const char* tool;
    const char* args;
    const char* action;
  };
  const Case cases[] = {
      {"screenshot", "{}",
       R"({"action":"screenshot","display":null,"max_width":null,"max_height":null,"marks":false})"},
      {"screenshot", R"({"display":1,"marks":"yes"})",
       R"({"action":"screenshot","display":1,"max_width":null,"max_height":null,"marks":false})"},
      {"click", R"({"x":1,"y":2.5,"clicks":2,"extra":true})",
       R"({"action":"click","display":null,"x":1,"y":2.5,"button":null,"count":2})"},
      {"move_pointer", R"({"x":1,"y":2})", R"({"action":"move","display":null,"x":1,"y":2})"},
      {"scroll", R"({"x":1,"y":2})", R"({"action":"scroll","display":null,"x":1,"y":2,"dx":0,"dy":0})"},
      {"scroll", R"({"x":1,"y":2,"dy":null})", R"({"action":"scroll","display":null,"x":1,"y":2,"dx":0,"dy":null})"},
      {"type_text", R"({"text":"hi"})", R"({"action":"type","text":"hi"})"},
      {"press_keys", R"({"keys":"cmd+s"})", R"({"action":"key","keys":"cmd+s"})"},
      {"wait_for_change", R"({"change":true,"region":[0,0,5,5]})",
       R"({"action":"wait_for_change","display":null,"timeout_ms":null,"idle_ms":null,"change":true,"region":[0,0,5,5],"since":null})"},
      {"snapshot", R"({"all_windows":1})",
       R"({"action":"snapshot","app":null,"all_windows":false,"max_lines":null,"find":null})"},
      {"request_help", R"({"message":"sign in","wait_seconds":90})",
       R"({"action":"request_help","text":"sign in","wait_ms":90000})"},
      {"confirm", R"({"action":"buy","wait_seconds":-1})", R"({"action":"confirm","text":"buy","wait_ms":null})"},
      {"check_answer", R"({"id":4,"wait_seconds":1.5})", R"({"action":"check_answer","id":4,"wait_ms":null})"},
      {"check_answer", R"({"id":4,"wait_seconds":18446744073709551615})",
       R"({"action":"check_answer","id":4,"wait_ms":18446744073709551615})"},
      {"run_command", R"({"command":"ls","timeout_seconds":18446744073709551})",
       R"({"action":"run_command","command":"ls","cwd":null,"timeout_ms":18446744073709551000,"stdin":null})"},
      {"run_command", R"({"command":"ls","timeout_seconds":18446744073709552})",
       R"({"action":"run_command","command":"ls","cwd":null,"timeout_ms":18446744073709551615,"stdin":null})"},
      {"record", R"({"start":true})", R"({"action":"record","seconds":null,"start":true,"stop":null})"},
      {"list_apps", R"({"x":1})", R"({"action":"apps"})"},
      {"app_link", R"({"app":"notes","view_only":"no"})",
       R"({"action":"app_link","app":"notes","minutes":null,"view_only":false,"anywhere":false})"},
      {"open", "[1,2]", R"({"action":"open","app":null,"url":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(compose(c.tool, c.args), c.action) << c.tool << " " << c.args;
  EXPECT_FALSE(mcp_tool_to_actions("batch", any("{}")).has_value());
  EXPECT_FALSE(mcp_tool_to_actions("move", any("{}")).has_value());
}

TEST(McpTools, EveryMappingNamesAnActionTheReaderKnows) {
  for (const McpTool& t : mcp_tools()) {
    auto kind = action_kind_field(json::Any::from_compact("\"" + std::string(t.action) + "\""));
    EXPECT_TRUE(kind.ok()) << t.tool;
  }
  EXPECT_EQ(mcp_tools().size(), 19u);
}

TEST(McpTools, ComposedObjectsReadBackOrAreRefusedByTheReader) {
  auto click = action_from_value(*mcp_tool_to_actions("click", any(R"({"x":10,"y":20})")));
  ASSERT_TRUE(click.ok()) << click.message();
  EXPECT_EQ(*click, Action(action::Click{std::nullopt, 10, 20, {}, {}}));
  // A wrong type given to the tool is refused by the reader, not the mapping.
  auto wrong = action_from_value(*mcp_tool_to_actions("click", any(R"({"x":"10","y":20})")));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.message(), "invalid type: string \"10\", expected f64");
  auto help = action_from_value(*mcp_tool_to_actions("request_help", any(R"({"message":"m"})")));
  ASSERT_TRUE(help.ok()) << help.message();
  EXPECT_EQ(*help, Action(action::RequestHelp{"m", std::nullopt}));
}

}  // namespace
}  // namespace quelt::messages
