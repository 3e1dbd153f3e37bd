#include "messages/server_msg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quelt::messages {
namespace {

DisplayEntry display(uint32_t id, double x) { return DisplayEntry{id, 1920, 1080, x, 0, 1920, 1080, id == 1, false}; }

server::Welcome welcome() {
  server::Welcome w;
  w.displays = {display(1, 0)};
  w.streams = {display(1, 0)};
  w.host_os = "linux";
  w.guest = false;
  w.session = 3;
  w.perms = ViewerPerms{true, true, true, true};
  w.computer = "desk";
  w.codec = "h264";
  return w;
}

TEST(ServerMsg, WelcomeWritesEveryKeyInOrder) {
  EXPECT_EQ(
      server_msg_json(welcome()),
      R"({"t":"welcome",)"
      R"("displays":[{"id":1,"width":1920,"height":1080,"x":0.0,"y":0.0,"points_width":1920.0,"points_height":1080.0,"main":true,"builtin":false}],)"
      R"("streams":[{"id":1,"width":1920,"height":1080,"x":0.0,"y":0.0,"points_width":1920.0,"points_height":1080.0,"main":true,"builtin":false}],)"
      R"("audio":true,"host_os":"linux","guest":false,"session":3,)"
      R"("perms":{"input":true,"clipboard":true,"files":true,"owner":true},)"
      R"("features":{"viewer_typing_v1":true,"privacy":false,"gamepad":false,"mic":false,"mic_install":false,)"
      R"("windows":false,"terminal":false,"chats":false,"restart":true,"record":true,"hevc":false,)"
      R"("forward_ports":[],"lossless":false,"push":null,"nack":true,"browse":false,"extend":false,)"
      R"("extend_ack":true,"fit":false,"support":false,"cursor":true},)"
      R"("name":null,"accent":null,"computer":"desk","codec":"h264"})");
}

TEST(ServerMsg, WelcomeForOneAppCarriesTheAppAndPorts) {
  auto w = welcome();
  w.features.forward_ports = {8080, 3000};
  w.features.push = "BPk";
  w.name = "Studio";
  w.app = LinkedApp{"com.example.notes", "Notes", std::nullopt};
  std::string text = server_msg_json(w);
  EXPECT_NE(text.find(R"("forward_ports":[8080,3000],)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("push":"BPk",)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("name":"Studio",)"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(R"("codec":"h264","app":{"bundle":"com.example.notes","name":"Notes","icon":null}})"))
      << text;
  auto back = server_msg_from_json(text);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(std::get<server::Welcome>(*back), w);
}

TEST(ServerMsg, PresenceRulesOfTheSessionVariants) {
  struct Case {
    ServerMsg msg;
    const char* text;
  };
  const Case cases[] = {
      {server::MicReady{}, R"({"t":"micReady"})"},
      {server::AppState{false, "App links aren't available on this computer yet."},
       R"({"t":"appState","on":false,"msg":"App links aren't available on this computer yet."})"},
      {server::AppState{true, std::nullopt}, R"({"t":"appState","on":true})"},
      {server::Waiting{"Waiting for the person at this computer to let you in…"},
       R"({"t":"waiting","msg":"Waiting for the person at this computer to let you in…"})"},
      {server::AccountPasskey{"q83vEjRWeJA"}, R"({"t":"accountPasskey","host":"q83vEjRWeJA"})"},
      {server::Denied{"The person at this computer didn't let you in.", false},
       R"({"t":"denied","msg":"The person at this computer didn't let you in."})"},
      {server::Denied{"Nobody confirmed with the passkey in time.", true},
       R"({"t":"denied","msg":"Nobody confirmed with the passkey in time.","ended":true})"},
      {server::Extended{true}, R"({"t":"extended","on":true})"},
      {server::Notice{"hi"}, R"({"t":"notice","msg":"hi"})"},
      {Challenge{"create", "Y2g", "dXNlcg", std::nullopt, false},
       R"({"t":"passkey","mode":"create","challenge":"Y2g","user":"dXNlcg"})"},
      {Challenge{"get", "Y2g", "dXNlcg", "Y3JlZA", true},
       R"({"t":"passkey","mode":"get","challenge":"Y2g","user":"dXNlcg","credential":"Y3JlZA","uv":true})"},
      {server::Codec{"hevc"}, R"({"t":"codec","codec":"hevc"})"},
      {server::Sharp{"4:2:2"}, R"({"t":"sharp","mode":"4:2:2"})"},
      {server::Pass{"abc", 1700000000, false}, R"({"t":"pass","pass":"abc","expires":1700000000})"},
      {server::Pass{"abc", 1700000000, true}, R"({"t":"pass","pass":"abc","expires":1700000000,"renewed":true})"},
      {server::Layout{{}, std::nullopt}, R"({"t":"layout","streams":[]})"},
      {server::Layout{{}, std::vector<DisplayEntry>{}}, R"({"t":"layout","streams":[],"displays":[]})"},
      {server::Bitrate{8000000}, R"({"t":"bitrate","bps":8000000})"},
      {server::Cursor{7, 2, 1, 0, 1, 1.5f, "AAAAAP////8="},
       R"({"t":"cursor","id":7,"w":2,"h":1,"hx":0,"hy":1,"scale":1.5,"rgba":"AAAAAP////8="})"},
      {server::Cursor{1, 0, 0, 0, 0, std::numeric_limits<float>::infinity(), ""},
       R"({"t":"cursor","id":1,"w":0,"h":0,"hx":0,"hy":0,"scale":null,"rgba":""})"},
      {server::Error{"This link is view only."}, R"({"t":"error","msg":"This link is view only."})"},
      {server::Error{"tab\there \"quoted\" \\ \x01"}, R"({"t":"error","msg":"tab\there \"quoted\" \\ \u0001"})"},
  };
  for (const auto& c : cases) {
    std::string out = "prefix";
    server_msg_write(c.msg, out);
    EXPECT_EQ(out, std::string("prefix") + c.text);
  }
}

TEST(ServerMsg, AWaitingOrARefusalWithoutTextReadsAsEmpty) {
  for (const char* text : {R"({"t":"waiting"})", R"({"t":"denied"})"}) {
    auto read = server_msg_from_json(text);
    ASSERT_TRUE(read.ok()) << text << ": " << read.message();
    EXPECT_TRUE(*read == ServerMsg{server::Waiting{}} || *read == ServerMsg{server::Denied{}}) << text;
  }
}

TEST(ServerMsg, ViewerReadsBackWhatTheHostWrote) {
  for (const ServerMsg& m : {ServerMsg{server::Denied{"no", true}}, ServerMsg{server::Pass{"p", 9, false}},
                             ServerMsg{Challenge{"get", "c", "u", "id", false}},
                             ServerMsg{server::Layout{{display(2, -1920.5)}, std::nullopt}}}) {
    auto back = server_msg_from_json(server_msg_json(m));
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, m);
  }
}

}  // namespace
}  // namespace quelt::messages
