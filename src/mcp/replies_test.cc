#include "mcp/replies.h"

#include <gtest/gtest.h>

namespace quelt::mcp {
namespace {

using R = messages::ReplyKind;

std::string texts(const Content& c) {
  std::string out;
  for (const auto& item : c)
    out += (out.empty() ? "" : "|") + (item["type"] == "text" ? item["text"].get<std::string>() : item.dump());
  return out;
}

TEST(McpReplies, TextsPerKind) {
  struct Case {
    R kind;
    const char* reply;
    std::string text;
  };
  const std::string kConfirmPending =
      "The person hasn't answered yet (question 7). Don't take the action. Work on something that doesn't depend on "
      "it, or call check_answer with id 7 in a while.";
  const Case cases[] = {
      {R::kInput, R"({"pending":true,"kind":"confirm","id":7})", kConfirmPending},
      {R::kScreenshot, R"({"pending":true,"kind":"confirm","id":7})", kConfirmPending},
      {R::kHelp, R"({"pending":true,"kind":"help","id":"q"})",
       "The person hasn't done it yet (question \"q\"). Call check_answer with id \"q\" in a while; carry on with "
       "anything that doesn't need it."},
      {R::kInput, R"({"pending":"yes","now":"Notes"})", "Done. Now: Notes"},
      {R::kInput, R"({"now":5})", "Done."},
      {R::kSummary, R"({})", "Done."},
      {R::kSummary, R"({"text":""})", ""},
      {R::kSummary, R"({"text":"Opened.","now":"Mail"})", "Opened. Now: Mail"},
      {R::kConfirm, R"({"approved":true,"note":""})", "Approved."},
      {R::kConfirm, R"({"approved":false,"note":"no"})", "Not approved: don't do it. Note: no"},
      {R::kCheckAnswer, R"({"kind":"help","done":true})",
       "The person says it's done. Take a screenshot to see where things are."},
      {R::kCheckAnswer, R"({"kind":"confirm","approved":true,"note":"ok"})", "Approved. Note: ok"},
      {R::kHelp, R"({"done":true,"note":"signed in"})", "The person says it's done: signed in"},
      {R::kHelp, R"({"done":false,"note":"later"})", "The person declined: later"},
      {R::kHelp, R"({})", "The person declined."},
      {R::kWait, R"({"changed":true,"timed_out":false,"waited_ms":1200,"seq":51})",
       "The screen changed; done waiting after 1200 ms. seq 51."},
      {R::kWait, R"({"changed":true,"timed_out":true,"waited_ms":9})",
       "The screen changed, but was still changing after 9 ms."},
      {R::kWait, R"({"changed":true,"waited_ms":9})", "The screen changed and settled after 9 ms."},
      {R::kWait, R"({"changed":false,"timed_out":false,"waited_ms":9})",
       "Nothing changed; the screen was still after 9 ms."},
      {R::kWait, R"({"timed_out":false,"waited_ms":9})", "Nothing changed; the screen was still after 9 ms."},
      {R::kWait, R"({"changed":false,"timed_out":true,"waited_ms":9,"seq":-1})", "No change in 9 ms."},
      {R::kWait, R"({})", "No change in null ms."},
      {R::kRecording, R"({"recording":true,"id":3,"max_seconds":600})",
       "Recording (id 3). Call record with stop: 3 to end it and get the video; it ends by itself after 600 seconds."},
      {R::kRecording, R"({"duration_ms":5000,"bytes":1572864,"display":2,"path":"C:\\clips\\a.mp4","parts":[1,2]})",
       "Recorded 5.0 s of display 2 (1.5 MB), saved on that computer at C:\\clips\\a.mp4 and 1 more parts (the "
       "picture size changed); too big to send here."},
      {R::kRecording, R"({})", "Recorded 0.0 s (0.0 MB), saved on that computer at ?; too big to send here."},
      {R::kShell, R"({"timed_out":true,"timeout_ms":30500,"stdout":"x"})",
       "Still running after 30 s, so it was stopped.\n\nstdout:\nx"},
      {R::kShell, R"({"exit_code":0,"ms":1234,"stdout":"","stderr":""})", "Exit code 0 (1.2 s). No output."},
      {R::kShell, R"({"exit_code":-1})", "Exit code -1 (0.0 s). No output."},
      {R::kShell, R"({"exit_code":1.5,"ms":0})", "Ended by a signal (0.0 s). No output."},
      {R::kShell, R"({"exit_code":null})", "Ended by a signal (0.0 s). No output."},
      {R::kShell, R"({"exit_code":1,"ms":50,"stderr":"bad","stderr_dropped":512,"stdout":"ok","stdout_dropped":0})",
       "Exit code 1 (0.1 s).\n\nstdout:\nok\n\nstderr (the first 512 bytes left out):\nbad"},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(mcp_act_reply_content(c.kind, Json::parse(c.reply))), c.text) << c.reply;
}

TEST(McpReplies, PicturesAndVideos) {
  auto shot = mcp_act_reply_content(
      R::kScreenshot,
      Json::parse(
          R"({"png":"AAA","display":1,"width":1280,"height":800,"seq":9,"now":"Notes","snapshot_text":"e1 button"})"));
  ASSERT_EQ(shot.size(), 4u);
  EXPECT_EQ(shot[0].dump(), R"({"type":"image","data":"AAA","mimeType":"image/png"})");
  EXPECT_EQ(shot[1]["text"],
            "Display 1: screenshot 1280\u00d7800 pixels (coordinates for actions are in these pixels), seq 9.");
  EXPECT_EQ(shot[2]["text"], "Now: Notes");
  EXPECT_EQ(shot[3]["text"], "e1 button");
  auto bare = mcp_screenshot_content(Json::object());
  EXPECT_EQ(bare[0].dump(), R"({"type":"image","data":null,"mimeType":"image/png"})");
  EXPECT_EQ(bare[1]["text"],
            "Display null: screenshot null\u00d7null pixels (coordinates for actions are in these pixels).");

  auto video = mcp_act_reply_content(
      R::kRecording, Json::parse(R"({"duration_ms":1000,"bytes":0,"path":"C:\\Videos\\a b.mp4","mp4":"Zm9v"})"));
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(video[0]["text"], "Recorded 1.0 s (0.0 MB), saved on that computer at C:\\Videos\\a b.mp4.");
  EXPECT_EQ(
      video[1].dump(),
      R"({"type":"resource","resource":{"uri":"file:///C:/Videos/a%20b.mp4","mimeType":"video/mp4","blob":"Zm9v"}})");
  EXPECT_EQ(mcp_file_uri("/home/u/r\u00e9c.mp4"), "file:///home/u/r%C3%A9c.mp4");
  EXPECT_EQ(mcp_file_uri("a.mp4"), "file:///a.mp4");
}

TEST(McpReplies, BatchAnswers) {
  const Json wait = Json::parse(R"({"changed":false,"waited_ms":3})");
  EXPECT_EQ(mcp_step_result_line(2, "wait_for_change", R::kWait, wait), "3. wait_for_change: No change in 3 ms.");
  EXPECT_EQ(mcp_step_result_line(0, "press", R::kSummary, Json::parse(R"({"text":"Pressed."})")), "1. press: Pressed.");
  EXPECT_EQ(mcp_step_result_line(0, "press", R::kSummary, Json::object()), "1. press: done");
  EXPECT_EQ(mcp_step_result_line(1, "click", R::kInput, Json::parse(R"({"text":"x"})")), "2. click: done");

  auto failed = mcp_batch_failure_result({"1. click: done"}, Json::parse(R"({"now":"x"})"), BatchFailure{1, 5, "boom"});
  EXPECT_FALSE(failed.content);
  EXPECT_EQ(failed.error, "1. click: done\n2. failed: boom\nStopped there: steps 3\u20135 weren't run.");
  auto last = mcp_batch_failure_result({"1. click: done"}, nullptr, BatchFailure{1, 2, "boom"});
  EXPECT_EQ(last.error, "1. click: done\n2. failed: boom");
  auto done =
      mcp_batch_failure_result({"1. pause: 5 ms", "2. click: done"}, Json::parse(R"({"now":"Mail"})"), std::nullopt);
  ASSERT_TRUE(done.content);
  EXPECT_EQ(texts(*done.content), "1. pause: 5 ms\n2. click: done\nNow: Mail");
  EXPECT_EQ(texts(*mcp_batch_failure_result({"1. pause: 5 ms"}, nullptr, std::nullopt).content), "1. pause: 5 ms");
}

TEST(McpReplies, SettleWaitAndTextResults) {
  using messages::action::WaitForChange;
  auto wait = [](const char* text) {
    auto action = messages::action_from_text(text);
    return action ? std::get<WaitForChange>(*action) : WaitForChange{};
  };
  EXPECT_EQ(
      mcp_wait_for_change(2, Json::parse(R"({"seq":41})")),
      wait(R"({"action":"wait_for_change","display":2,"change":true,"idle_ms":500,"since":41,"timeout_ms":1500})"));
  EXPECT_EQ(
      mcp_wait_for_change(std::nullopt, Json::object()),
      wait(
          R"({"action":"wait_for_change","display":null,"change":true,"idle_ms":500,"since":null,"timeout_ms":1500})"));
  EXPECT_EQ(texts(mcp_text_result(nullptr)), "null");
  EXPECT_EQ(texts(mcp_text_result(Json::array())), "[]");
  EXPECT_EQ(texts(mcp_text_result(Json::parse(R"([{"id":1,"x":0.0}])"))),
            "[\n  {\n    \"id\": 1,\n    \"x\": 0.0\n  }\n]");
  EXPECT_EQ(mcp_error_result("no").dump(), R"({"content":[{"type":"text","text":"no"}],"isError":true})");
}

}  // namespace
}  // namespace quelt::mcp
