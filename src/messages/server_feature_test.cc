#include "messages/server_feature.h"

#include <gtest/gtest.h>

#include <string>

#include "messages/server_msg.h"

namespace quelt::messages {
namespace {

using namespace server;

json::Any json_any(std::string_view text) { return json::Any::from_text(text).value(); }

TEST(FeatureMessages, WriteTheirKeysByThePresenceRules) {
  WindowEntry plain{3, "Notes", std::nullopt, "Untitled", 800, 600, 10, -20.5, 400, 300};
  WindowEntry bundled = plain;
  bundled.bundle = "com.example.notes";
  struct Case {
    ServerMsg msg;
    std::string text;
  };
  const Case cases[] = {
      {Files{"Documents", {}, false, "", "Permission denied", std::nullopt},
       R"({"t":"files","path":"Documents","entries":[],"truncated":false,"ticket":"",)"
       R"("error":"Permission denied"})"},
      {Files{"Documents", {}, false, "", "Permission denied", 4},
       R"({"t":"files","path":"Documents","entries":[],"truncated":false,"ticket":"",)"
       R"("error":"Permission denied","req":4})"},
      {Files{"", {{"a.txt", false, 12, 1700000000, "text"}, {"Pictures", true, 0, 0, ""}}, true, "tk", std::nullopt, 0},
       R"({"t":"files","path":"","entries":[{"name":"a.txt","dir":false,"size":12,"modified":1700000000,)"
       R"("kind":"text"},{"name":"Pictures","dir":true,"size":0,"modified":0,"kind":""}],)"
       R"("truncated":true,"ticket":"tk","error":null,"req":0})"},
      {FilesThumb{"p.png", std::nullopt}, R"({"t":"filesThumb","path":"p.png","data":null})"},
      {FilesThumb{"p.png", "data:image/png;base64,iVBORw0KGgo="},
       R"({"t":"filesThumb","path":"p.png","data":"data:image/png;base64,iVBORw0KGgo="})"},
      {MicReady{}, R"({"t":"micReady"})"},
      {NowPlaying{json_any(R"({"title":"Song","pos":1e2,"big":18446744073709551615})")},
       R"({"t":"nowPlaying","info":{"title":"Song","pos":100.0,"big":18446744073709551615}})"},
      {Push{std::nullopt, false}, R"({"t":"push","key":null,"owner":false})"},
      {Push{"k2", true}, R"({"t":"push","key":"k2","owner":true})"},
      {Chat{"Ann", 0, "hi"}, R"({"t":"chat","from":"Ann","sender":0,"text":"hi"})"},
      {Windows{{plain}, {}},
       R"({"t":"windows","windows":[{"id":3,"app":"Notes","title":"Untitled","width":800,"height":600,)"
       R"("x":10.0,"y":-20.5,"points_width":400.0,"points_height":300.0}]})"},
      {Windows{{bundled}, {{"com.example.notes", "AAAA"}}},
       R"({"t":"windows","windows":[{"id":3,"app":"Notes","bundle":"com.example.notes","title":"Untitled",)"
       R"("width":800,"height":600,"x":10.0,"y":-20.5,"points_width":400.0,"points_height":300.0}],)"
       R"("icons":{"com.example.notes":"AAAA"}})"},
      {Windows{}, R"({"t":"windows","windows":[]})"},
      {Thumbs{}, R"({"t":"thumbs","thumbs":[]})"},
      {Thumbs{{{3, "iVBO"}}}, R"({"t":"thumbs","thumbs":[{"id":3,"png":"iVBO"}]})"},
      {AgentStatus{{true, false}}, R"({"t":"agentStatus","status":{"paused":true,"stopped":false}})"},
      {AgentAction{std::nullopt, "type", "typed 3 characters", std::nullopt, std::nullopt, std::nullopt},
       R"({"t":"agentAction","kind":"type","detail":"typed 3 characters","display":null,"x":null,"y":null})"},
      {AgentAction{"claude", "click", "clicked OK", 1, 10.5f, 20.25f},
       R"({"t":"agentAction","agent":"claude","kind":"click","detail":"clicked OK","display":1,"x":10.5,"y":20.25})"},
      {AgentAsk{9, "confirm", "Delete it?", std::nullopt},
       R"({"t":"agentAsk","id":9,"kind":"confirm","text":"Delete it?"})"},
      {AgentAsk{9, "consent", "Which number?", std::vector<std::string>{"12", "47", "83"}},
       R"({"t":"agentAsk","id":9,"kind":"consent","text":"Which number?","choices":["12","47","83"]})"},
      {AgentAnswered{9}, R"({"t":"agentAnswered","id":9})"},
      {Annotate{5, json_any(R"({"id":"s","points":[[0.1,0.2]]})")},
       R"({"t":"annotate","sender":5,"stroke":{"id":"s","points":[[0.1,0.2]]}})"},
      {Annotate{5, json_any("null")}, R"({"t":"annotate","sender":5,"stroke":null})"},
      {AnnotateClear{5}, R"({"t":"annotateClear","sender":5})"},
      {Recording{true, "/home/u/Videos/r.mp4"}, R"({"t":"recording","on":true,"path":"/home/u/Videos/r.mp4"})"},
      {Recording{false, std::nullopt}, R"({"t":"recording","on":false,"path":null})"},
      {Privacy{true}, R"({"t":"privacy","on":true})"},
      {TextFocus{false}, R"({"t":"textFocus","on":false})"},
      {UpdateAvailable{"0.21.0", "0.22.0"}, R"({"t":"updateAvailable","current":"0.21.0","version":"0.22.0"})"},
      {Clipboard{"copied", std::nullopt, false}, R"({"t":"clipboard","text":"copied"})"},
      {Clipboard{"", "<b>x</b>", true}, R"({"t":"clipboard","text":"","html":"<b>x</b>","image":true})"},
      {FileSaved{"a.txt", "/home/u/Downloads/a.txt"},
       R"({"t":"fileSaved","name":"a.txt","path":"/home/u/Downloads/a.txt"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server_msg_json(c.msg), c.text);
    auto back = server_msg_from_json(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.message();
    EXPECT_EQ(*back, c.msg) << c.text;
  }
}

TEST(FeatureMessages, ViewerRefusesMessagesWithoutTheirRequiredKeys) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"t":"files","path":"","entries":[],"ticket":"","error":null})", "missing field `truncated`"},
      {R"({"t":"agentAction","kind":"k","display":null,"x":null,"y":null})", "missing field `detail`"},
      {R"({"t":"push","key":null})", "missing field `owner`"},
      {R"({"t":"chat","from":"a","sender":-1,"text":"x"})", "invalid value: integer `-1`, expected u64"},
      {R"({"t":"windows","windows":[{"id":1}]})", "missing field `app`"},
  };
  for (const auto& c : cases) {
    auto r = server_msg_from_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quelt::messages
