#include "mcp/tool_run.h"

#include <gtest/gtest.h>

namespace quelt::mcp {
namespace {

// Ports that answer every action and note what was asked and counted.
struct Recorder {
  std::vector<std::pair<std::string, bool>> acts;  // action name, counted
  std::vector<uint64_t> slept;
  std::string fail;  // an action that fails
  ActionPorts ports(bool full = false) {
    ActionPorts p;
    p.full_follow_up = full;
    p.act = [this](const messages::Action& action, bool count) -> Result<Json> {
      const std::string name(messages::action_tag(action));
      acts.emplace_back(name, count);
      if (name == fail) return make_error(name + " refused");
      if (name == "screenshot") return Json::parse(R"({"png":"P","display":0,"width":2,"height":2,"now":"Mail"})");
      return Json::parse(R"({"seq":4})");
    };
    p.list_displays = [] { return Result<Content>(Content{mcp_text_item("[]")}); };
    p.sleep = [this](uint64_t ms) { slept.push_back(ms); };
    return p;
  }
};

ToolCall plan(const char* tool, const char* args) { return *mcp_tool_to_actions(tool, Json::parse(args)); }

TEST(McpToolRun, ABatchCountsOnceAndFollowUpsNever) {
  Recorder r;
  auto result = mcp_run_tool_call(plan("batch", R"({"screenshot_after":true,"steps":[{"tool":"pause","ms":3},
      {"tool":"click","x":1,"y":1,"display":1},{"tool":"press_keys","keys":"a"}]})"),
                                  r.ports(true));
  EXPECT_FALSE(result.contains("isError"));
  using A = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(r.acts, (A{{"click", true}, {"key", false}, {"wait_for_change", false}, {"screenshot", false}}));
  EXPECT_EQ(r.slept, std::vector<uint64_t>{3});
  // Over HTTP the follow-up shows the reply's "Now:" as well.
  ASSERT_EQ(result["content"].size(), 4u);
  EXPECT_EQ(result["content"][3]["text"], "Now: Mail");

  Recorder pauses;
  mcp_run_tool_call(plan("batch", R"({"steps":[{"tool":"pause","ms":0}]})"), pauses.ports());
  EXPECT_TRUE(pauses.acts.empty());

  Recorder single;
  auto clicked = mcp_run_tool_call(plan("click", R"({"x":1,"y":1,"screenshot_after":true})"), single.ports());
  EXPECT_EQ(single.acts, (A{{"click", true}, {"wait_for_change", false}, {"screenshot", false}}));
  EXPECT_EQ(clicked["content"].size(), 3u);
}

TEST(McpToolRun, FailedFollowUpsAndSteps) {
  Recorder shot;
  shot.fail = "screenshot";
  EXPECT_EQ(mcp_run_tool_call(plan("open", R"({"app":"Mail","screenshot_after":true})"), shot.ports()).dump(),
            R"({"content":[{"type":"text","text":"screenshot refused"}],"isError":true})");
  // A failed settle wait is no failure.
  Recorder wait;
  wait.fail = "wait_for_change";
  EXPECT_FALSE(
      mcp_run_tool_call(plan("press", R"({"ref":"r","screenshot_after":true})"), wait.ports()).contains("isError"));
  // A failed batch takes no follow-up.
  Recorder step;
  step.fail = "key";
  auto failed = mcp_run_tool_call(plan("batch", R"({"screenshot_after":true,"steps":[{"tool":"press_keys","keys":"a"},
      {"tool":"click","x":1,"y":1}]})"),
                                  step.ports());
  EXPECT_EQ(
      failed.dump(),
      R"({"content":[{"type":"text","text":"1. failed: key refused\nStopped there: steps 2–2 weren't run."}],"isError":true})");
  EXPECT_EQ(step.acts.size(), 1u);
}

}  // namespace
}  // namespace quelt::mcp
