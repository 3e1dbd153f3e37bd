#include "chats/claude_protocol.h"

#include <gtest/gtest.h>

namespace quelt::chats {
namespace {

namespace ev = claude_event;

TEST(ChatClaudeBuilders, WriteTheExactLines) {
  EXPECT_EQ(
      chat_claude_user_message("hi \"you\""),
      R"({"type":"user","message":{"role":"user","content":"hi \"you\""},"parent_tool_use_id":null,"session_id":""})");
  EXPECT_EQ(
      chat_claude_initialize_request("quelt-init-1"),
      R"({"type":"control_request","request_id":"quelt-init-1","request":{"subtype":"initialize","hooks":null}})");
  EXPECT_EQ(chat_claude_get_usage_request("quelt-usage-5"),
            R"({"type":"control_request","request_id":"quelt-usage-5","request":{"subtype":"get_usage"}})");
  EXPECT_EQ(chat_claude_interrupt_request("i"),
            R"({"type":"control_request","request_id":"i","request":{"subtype":"interrupt"}})");
  EXPECT_EQ(chat_claude_set_model_request("s-model", "opus"),
            R"({"type":"control_request","request_id":"s-model","request":{"subtype":"set_model","model":"opus"}})");
  EXPECT_EQ(chat_claude_set_permission_mode_request("s", "plan"),
            R"({"type":"control_request","request_id":"s","request":{"subtype":"set_permission_mode","mode":"plan"}})");
  EXPECT_EQ(
      chat_claude_unsupported_response("r"),
      R"({"type":"control_response","response":{"subtype":"error","request_id":"r","error":"Not supported in Quelt"}})");
}

TEST(ChatClaudeBuilders, PermissionAnswers) {
  const Json input = Json::parse(R"({"command":"ls","answers":{"old":1},"z":2})");
  struct Case {
    Json input;
    bool allow;
    std::optional<Json> answers;
    std::optional<std::string> note;
    const char* decision;
  } cases[] = {
      {input, true, std::nullopt, std::nullopt,
       R"({"behavior":"allow","updatedInput":{"command":"ls","answers":{"old":1},"z":2}})"},
      {input, true, Json::parse(R"({"q":"a"})"), std::nullopt,
       R"({"behavior":"allow","updatedInput":{"command":"ls","answers":{"q":"a"},"z":2}})"},
      {Json::parse(R"({"a":1})"), true, Json(3), std::nullopt,
       R"({"behavior":"allow","updatedInput":{"a":1,"answers":3}})"},
      {Json::parse(R"([1])"), true, Json(3), std::nullopt, R"({"behavior":"allow","updatedInput":[1]})"},
      {input, false, std::nullopt, std::nullopt,
       R"({"behavior":"deny","message":"The user said no to this. Don't do it; ask what they'd like instead."})"},
      {input, false, std::nullopt, std::string("   "),
       R"({"behavior":"deny","message":"The user said no to this. Don't do it; ask what they'd like instead."})"},
      {input, false, Json(1), std::string("  not there \n"),
       R"({"behavior":"deny","message":"The user said no: not there"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        chat_claude_permission_response("req-1", c.input, c.allow, c.answers, c.note),
        std::string(R"({"type":"control_response","response":{"subtype":"success","request_id":"req-1","response":)") +
            c.decision + "}}");
  }
}

std::string describe(const ClaudeEvent& e) {
  struct V {
    std::string operator()(const ev::Item& x) { return "Item " + x.item.dump(); }
    std::string operator()(const ev::Delta& x) { return "Delta " + x.text; }
    std::string operator()(const ev::Ask& x) { return "Ask " + x.request + " " + x.item.dump() + " " + x.input.dump(); }
    std::string operator()(const ev::Cancel& x) { return "Cancel " + x.request; }
    std::string operator()(const ev::Init& x) {
      return "Init " + x.session + " " + x.model.value_or("-") + " " + x.mcp_status.value_or("-");
    }
    std::string operator()(const ev::Result& x) { return "Result " + x.item.dump(); }
    std::string operator()(const ev::Unsupported& x) { return "Unsupported " + x.request; }
    std::string operator()(const ev::Usage& x) { return "Usage " + x.usage.dump(); }
    std::string operator()(const ev::SetFailed& x) { return "SetFailed " + x.request + " " + x.message; }
  };
  return std::visit(V{}, e);
}

TEST(ChatClaudeEvent, EveryTypeOfLine) {
  struct Case {
    const char* line;
    std::vector<std::string> events;
  } cases[] = {
      {"not json", {}},
      {"[1]", {}},
      {R"({"type":5})", {}},
      {R"({"type":"nope"})", {}},
      {R"({"type":"user","message":{"content":"plain"}})", {}},
      {R"({"type":"user","message":{"content":[{"type":"text","text":"x"},{"type":"tool_result","tool_use_id":"t","content":"out"}]}})",
       {R"(Item {"kind":"toolResult","tool":"t","error":false,"text":"out"})"}},
      {R"({"type":"user","parent_tool_use_id":"p","message":{"content":[{"type":"tool_result","content":"x"}]}})", {}},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"a"},{"type":"tool_use","name":"Bash","id":"u","input":{"command":"ls"}},{"type":"text","text":"b"}]}})",
       {R"(Item {"kind":"text","text":"a"})",
        R"(Item {"kind":"tool","tool":"u","name":"Bash","summary":"ls","input":{"command":"ls"}})",
        R"(Item {"kind":"text","text":"b"})"}},
      {R"({"type":"assistant","parent_tool_use_id":"p","message":{"content":[{"type":"text","text":"a"}]}})", {}},
      {R"({"type":"assistant","parent_tool_use_id":null,"message":{"content":[{"type":"text","text":"a"}]}})",
       {R"(Item {"kind":"text","text":"a"})"}},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"He"}}})",
       {"Delta He"}},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}}})",
       {}},
      {R"({"type":"stream_event","parent_tool_use_id":"p","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}}})",
       {}},
      {R"({"type":"system","subtype":"init","session_id":"s1","model":"opus","mcp_servers":[{"name":"other","status":"failed"},{"name":"quelt","status":"connected"}]})",
       {"Init s1 opus connected"}},
      {R"({"type":"system","subtype":"init","model":"","mcp_servers":[{"name":"quelt","status":3}]})",
       {"Init   unknown"}},
      {R"({"type":"system","subtype":"init","model":4,"mcp_servers":{}})", {"Init  - -"}},
      {R"({"type":"system","subtype":"compact_boundary"})",
       {R"(Item {"kind":"note","text":"Earlier messages were summarized to make room."})"}},
      {R"({"type":"system","subtype":"status"})", {}},
      {R"({"type":"result","subtype":"success","is_error":false,"result":"done","duration_ms":1200})",
       {R"(Result {"kind":"result","ok":true,"error":null,"ms":1200})"}},
      {R"({"type":"result","subtype":"error_max_turns","is_error":true})",
       {R"(Result {"kind":"result","ok":false,"error":"error_max_turns","ms":null})"}},
      {R"({"type":"result","subtype":"x","is_error":true,"result":"broke"})",
       {R"(Result {"kind":"result","ok":false,"error":"broke","ms":null})"}},
      {R"({"type":"result","is_error":"yes"})", {R"(Result {"kind":"result","ok":true,"error":null,"ms":null})"}},
      {R"({"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Bash","description":"List","input":{"command":"ls"}}})",
       {R"(Ask r1 {"kind":"ask","request":"r1","name":"Bash","title":"List","summary":"ls","input":{"command":"ls"}} {"command":"ls"})"}},
      {R"({"type":"control_request","parent_tool_use_id":"p","request_id":"r2","request":{"subtype":"can_use_tool","display_name":"Shown"}})",
       {R"(Ask r2 {"kind":"ask","request":"r2","name":"","title":"Shown","summary":"","input":{}} {})"}},
      {R"({"type":"control_request","request_id":"r3","request":{}})", {"Unsupported r3"}},
      {R"({"type":"control_request","request":{"subtype":"hook_callback"}})", {"Unsupported "}},
      {R"({"type":"control_response","response":{"subtype":"success","request_id":"quelt-usage-17","response":{"a":1}}})",
       {R"(Usage {"a":1})"}},
      {R"({"type":"control_response","response":{"subtype":"success","request_id":"quelt-usage"}})", {"Usage null"}},
      {R"({"type":"control_response","response":{"subtype":"success","request_id":"quelt-usag"}})", {}},
      {R"({"type":"control_response","response":{"subtype":"error","request_id":"quelt-usage-17","error":"no"}})", {}},
      {R"({"type":"control_response","response":{"subtype":"error","request_id":"quelt-set-17-model"}})",
       {"SetFailed quelt-set-17-model Claude Code said no."}},
      {R"({"type":"control_response","response":{"subtype":"error","request_id":"quelt-set-17","error":"bad mode"}})",
       {"SetFailed quelt-set-17 bad mode"}},
      {R"({"type":"control_response","response":{"subtype":"success","request_id":"quelt-set-17"}})", {}},
      {R"({"type":"control_response","response":{"subtype":"success","request_id":"quelt-init-1","response":{}}})", {}},
      {R"({"type":"control_cancel_request","request_id":"r1"})", {"Cancel r1"}},
      {R"({"type":"control_cancel_request"})", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& e : chat_claude_event(c.line)) got.push_back(describe(e));
    EXPECT_EQ(got, c.events) << c.line;
  }
}

TEST(ChatClaudeEvent, AskInputKeepsLongTextsButItemIsCut) {
  const std::string long_text(5000, 'q');
  const auto events = chat_claude_event(
      Json{{"type", "control_request"},
           {"request_id", "r"},
           {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Write"}, {"input", {{"content", long_text}}}}}}
          .dump());
  ASSERT_EQ(events.size(), 1u);
  const auto& ask = std::get<ev::Ask>(events[0]);
  EXPECT_EQ(ask.input["content"].get<std::string>(), long_text);
  EXPECT_EQ(ask.item["input"]["content"].get<std::string>(), std::string(4000, 'q') + "\u2026");
  EXPECT_TRUE(ask.item["title"].is_null());
}

}  // namespace
}  // namespace quelt::chats
