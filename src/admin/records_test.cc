// The admin answers keep the bytes the admin page reads: key names, their
// order, null where nothing is known.
#include <gtest/gtest.h>

#include "admin/records.h"
#include "json/record.h"

namespace quelt::admin {
namespace {

TEST(AdminAnswers, SmallAnswers) {
  const std::pair<std::string, std::string> cases[] = {
      {json::to_json(ErrorAnswer{"bad \"key\"\n"}), R"({"error":"bad \"key\"\n"})"},
      {json::to_json(SettingAnswer{"remote", "on"}), R"({"key":"remote","value":"on"})"},
      {json::to_json(DisconnectAnswer{3}), R"({"disconnected":3})"},
      {json::to_json(DecideAnswer{false}), R"({"ok":false})"},
      {json::to_json(WakeAnswer{"02:00:00:00:00:02"}), R"({"sent":"02:00:00:00:00:02"})"},
      {json::to_json(RevokeAnswer{1}), R"({"revoked":1})"},
      {json::to_json(LinkAnswer{"https://box/#g", "<svg/>", Scope{}, "Works."}),
       R"({"url":"https://box/#g","qr":"<svg/>",)"
       R"("scope":{"view_only":false,"files":true,"clipboard":true,"ask":false,"passkey":false},"summary":"Works."})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(AdminAnswers, StateAndMachines) {
  StateAnswer s;
  s.viewers = {{7, "Viewer on pc", "pc"}};
  s.pending = {{9, "guest", 1700000000}};
  PassSummary pass;
  pass.id = "p1";
  pass.device = "phone";
  pass.expires = 2;
  pass.created = 1;
  s.passes = {pass};
  messages::Entry entry;
  entry.start = 5;
  entry.device = "pc";
  entry.how = "tailnet";
  s.log = {{entry, "pc over the tailnet"}};
  s.settings = {{"ask-guests", "on", "asks first"}};
  s.groups = {{"Home", {"pc.example.ts.net"}}};
  s.version = "1.2.3";
  s.name = "box";
  s.on_tailnet = true;
  EXPECT_EQ(json::to_json(s),
            R"({"viewers":[{"id":7,"describe":"Viewer on pc","device":"pc"}],)"
            R"("pending":[{"id":9,"who":"guest","since":1700000000}],)"
            R"("passes":[{"id":"p1","expires":2,"created":1,"device":"phone","scope":{"view_only":false,"files":true,)"
            R"("clipboard":true,"ask":false,"passkey":false},"passkey":false}],)"
            R"("log":[{"entry":{"start":5,"secs":0,"device":"pc","how":"tailnet","remote":false,"peer":""},)"
            R"("describe":"pc over the tailnet"}],)"
            R"("settings":[{"key":"ask-guests","value":"on","help":"asks first"}],)"
            R"("groups":[{"name":"Home","machines":["pc.example.ts.net"]}],"version":"1.2.3","name":"box",)"
            R"("remote":false,"on_tailnet":true})");
  StateAnswer empty;
  EXPECT_EQ(json::to_json(empty),
            R"({"viewers":[],"pending":[],"passes":[],"log":[],"settings":[],"groups":[],"version":"","name":"",)"
            R"("remote":false,"on_tailnet":false})");
  MachinesAnswer m{{{"nas", "nas.example.ts.net", "linux", false, false, std::nullopt, {}}}, {}};
  EXPECT_EQ(json::to_json(m), R"({"machines":[{"name":"nas","dns":"nas.example.ts.net","os":"linux","online":false,)"
                              R"("self":false,"group":null,"macs":[]}],"groups":[]})");
}

}  // namespace
}  // namespace quelt::admin
