#include "mcp/translate.h"

#include <gtest/gtest.h>

namespace quelt::mcp {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(McpTranslate, SingleActions) {
  struct Case {
    const char* tool;
    const char* args;
    const char* action;
    const char* display;
    bool screenshot_after;
    ReplyKind kind;
  };
  using R = ReplyKind;
  const Case cases[] = {
      {"click", R"({"x":1,"y":2,"clicks":2})",
       R"({"action":"click","display":null,"x":1,"y":2,"button":null,"count":2})", "null", false, R::kInput},
      {"type_text", R"({"text":"hi","display":2,"screenshot_after":true})", R"({"action":"type","text":"hi"})", "2",
       true, R::kInput},
      {"click", R"({"x":1,"y":1,"screenshot_after":"true"})",
       R"({"action":"click","display":null,"x":1,"y":1,"button":null,"count":null})", "null", false, R::kInput},
      {"screenshot", R"({"screenshot_after":true})",
       R"({"action":"screenshot","display":null,"max_width":null,"max_height":null,"marks":false})", "null", false,
       R::kScreenshot},
      {"snapshot", R"({"screenshot_after":true})",
       R"({"action":"snapshot","app":null,"all_windows":false,"max_lines":null,"find":null})", "null", false,
       R::kSummary},
      {"open", R"({"app":"Notes","screenshot_after":true})", R"({"action":"open","app":"Notes","url":null})", "null",
       true, R::kSummary},
      {"press", R"({"ref":"@a:e1","screenshot_after":true})", R"({"action":"press","ref":"@a:e1"})", "null", true,
       R::kSummary},
      {"set_value", R"({"ref":"r","text":"t","screenshot_after":true})",
       R"({"action":"set_value","ref":"r","text":"t"})", "null", true, R::kSummary},
      {"record", R"({"start":1,"stop":"x","screenshot_after":true})",
       R"({"action":"record","seconds":null,"start":false,"stop":"x"})", "null", false, R::kRecording},
      {"confirm", R"({"action":"buy","wait_seconds":30})", R"({"action":"confirm","text":"buy","wait_ms":30000})",
       "null", false, R::kConfirm},
      {"confirm", R"({"action":"buy","wait_seconds":30.0})", R"({"action":"confirm","text":"buy","wait_ms":null})",
       "null", false, R::kConfirm},
      {"request_help", R"({"message":"m","wait_seconds":-1})", R"({"action":"request_help","text":"m","wait_ms":null})",
       "null", false, R::kHelp},
      {"check_answer", R"({"id":3})", R"({"action":"check_answer","id":3,"wait_ms":null})", "null", false,
       R::kCheckAnswer},
      {"run_command", R"({"command":"ls","timeout_seconds":600})",
       R"({"action":"run_command","command":"ls","cwd":null,"timeout_ms":600000,"stdin":null})", "null", false,
       R::kShell},
      {"wait_for_change", R"({"display":1,"since":4})",
       R"({"action":"wait_for_change","display":1,"timeout_ms":null,"idle_ms":null,"change":false,"region":null,"since":4})",
       "1", false, R::kWait},
      {"list_apps", R"({"machine":"x"})", R"({"action":"apps"})", "null", false, R::kSummary},
      {"scroll", R"([1,2])", R"({"action":"scroll","display":null,"x":null,"y":null,"dx":0,"dy":0})", "null", false,
       R::kInput},
  };
  for (const auto& c : cases) {
    auto call = mcp_tool_to_actions(c.tool, parse(c.args));
    ASSERT_TRUE(call.ok()) << c.tool << ": " << call.message();
    const auto* p = std::get_if<Perform>(&*call);
    ASSERT_NE(p, nullptr) << c.tool;
    // Arguments that make no action carry the reason the host would give.
    auto want = messages::action_from_text(c.action);
    if (!want) {
      ASSERT_FALSE(p->action.ok()) << c.tool << " " << c.args;
      EXPECT_EQ(p->action.message(), want.error().message) << c.tool << " " << c.args;
      continue;
    }
    ASSERT_TRUE(p->action.ok()) << c.tool << " " << c.args << ": " << p->action.message();
    EXPECT_EQ(*p->action, *want) << c.tool << " " << c.args;
    EXPECT_EQ(p->display.dump(), c.display) << c.tool << " " << c.args;
    EXPECT_EQ(p->screenshot_after, c.screenshot_after) << c.tool << " " << c.args;
    EXPECT_EQ(p->kind, c.kind) << c.tool;
  }
  EXPECT_TRUE(std::holds_alternative<ListDisplays>(*mcp_tool_to_actions("list_displays", parse("{}"))));
  for (const char* name : {"Click", "list_machines", "pause", ""}) {
    auto call = mcp_tool_to_actions(name, parse("{}"));
    ASSERT_FALSE(call.ok()) << name;
    EXPECT_EQ(call.message(), "unknown tool " + std::string(name));
  }
}

TEST(McpTranslate, Batches) {
  const std::string kOnly =
      " can't be batched (only click, move_pointer, drag, scroll, type_text, press_keys, press, set_value, "
      "wait_for_change, snapshot, open and pause)";
  struct Refused {
    std::string steps;
    std::string error;
  };
  std::string twenty_one = "[";
  for (int i = 0; i < 21; ++i) twenty_one += std::string(i ? "," : "") + R"({"tool":"pause"})";
  twenty_one += "]";
  const Refused refused[] = {
      {"[]", "steps: give a list of steps"},
      {R"("click")", "steps: give a list of steps"},
      {twenty_one, "at most 20 steps in one batch"},
      {R"(["click"])", "step 1: say which tool"},
      {R"([{"tool":"pause"},{"tool":5}])", "step 2: say which tool"},
      {R"([{"tool":"pause"},{"tool":"click"},{"tool":"screenshot"}])", "step 3: screenshot" + kOnly},
      {R"([{"tool":"batch"}])", "step 1: batch" + kOnly},
      {R"([{"tool":"pause "}])", "step 1: pause " + kOnly},
  };
  for (const auto& r : refused) {
    auto call = mcp_tool_to_actions("batch", Json{{"steps", Json::parse(r.steps)}});
    ASSERT_FALSE(call.ok()) << r.steps;
    EXPECT_EQ(call.message(), r.error);
  }
  twenty_one.erase(1, std::string(R"({"tool":"pause"},)").size());
  EXPECT_TRUE(mcp_tool_to_actions("batch", Json{{"steps", Json::parse(twenty_one)}}).ok());

  auto call = mcp_tool_to_actions("batch", parse(R"({"screenshot_after":true,"display":3,"steps":[
        {"tool":"pause","ms":0},{"tool":"pause","ms":5000},{"tool":"pause","ms":7000},{"tool":"pause","ms":-5},
        {"tool":"pause","ms":250.5},{"tool":"pause","ms":"100"},{"tool":"pause"},
        {"tool":"click","x":1,"y":2,"display":1,"screenshot_after":true,"machine":"m"},{"tool":"wait_for_change"}]})"));
  ASSERT_TRUE(call.ok()) << call.message();
  const auto& b = std::get<Batch>(*call);
  EXPECT_TRUE(b.screenshot_after);
  ASSERT_EQ(b.steps.size(), 9u);
  const uint64_t pauses[] = {0, 5000, 5000, 500, 500, 500, 500};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(std::get<Pause>(b.steps[i]).ms, pauses[i]) << i;
  const auto& click = std::get<Step>(b.steps[7]);
  EXPECT_EQ(click.tool, "click");
  ASSERT_TRUE(click.action.ok()) << click.action.message();
  EXPECT_EQ(*click.action, messages::Action(messages::action::Click{1, 1, 2, std::nullopt, std::nullopt}));
  EXPECT_EQ(click.display, 1);
  EXPECT_EQ(std::get<Step>(b.steps[8]).kind, ReplyKind::kWait);
  EXPECT_TRUE(std::get<Step>(b.steps[8]).display.is_null());
}

TEST(McpTranslate, WaitMilliseconds) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"wait_seconds":30})", "30000"},
      {R"({"wait_seconds":1.5})", "null"},
      {R"({"wait_seconds":3e1})", "null"},
      {R"({"wait_seconds":-1})", "null"},
      {R"({})", "null"},
      {R"({"wait_seconds":18446744073709551615})", "18446744073709551615"}};
  for (const auto& [args, want] : cases) EXPECT_EQ(mcp_wait_ms_argument(Json::parse(args)).dump(), want) << args;
}

}  // namespace
}  // namespace quelt::mcp
