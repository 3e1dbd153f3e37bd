#include "app/remote/more_menu.h"

#include <gtest/gtest.h>

#include "app/remote/fake_ports_test.h"

namespace quelt::app::remote {
namespace {

namespace server = messages::server;

using json = nlohmann::ordered_json;

std::vector<std::string> labels(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const MenuItem& i : items) out.push_back(i.separator() ? "---" : i.label);
  return out;
}

MenuSnapshot owner_offering_all() {
  MenuSnapshot s;
  s.owner = true;
  s.offers_fit = s.offers_extend = s.offers_privacy = s.offers_record = s.offers_restart = s.offers_mic = true;
  s.update_version = "2.4.0";
  return s;
}

const std::vector<std::string> kHead = {"Sharp text",          "Send files\u2026",
                                        "Send a folder\u2026", "Get files from there\u2026",
                                        "Microphone",          "Capture the mouse (games) \u00b7 Ctrl+Alt+Esc releases",
                                        "Super as Ctrl"};

std::vector<std::string> head_and(std::vector<std::string> rest) {
  std::vector<std::string> out = kHead;
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(MoreMenu, ItemsFollowTheirConditions) {
  struct Case {
    const char* what;
    MenuSnapshot snapshot;
    std::vector<std::string> labels;
  };
  MenuSnapshot sas_owner = owner_offering_all();
  sas_owner.host_windows = true;
  MenuSnapshot guest = owner_offering_all();
  guest.owner = false;
  MenuSnapshot guest_no_fit = guest;
  guest_no_fit.offers_fit = false;
  MenuSnapshot recording = owner_offering_all();
  recording.recording = true;
  recording.update_version.reset();
  MenuSnapshot no_restart = owner_offering_all();
  no_restart.offers_restart = false;
  const Case cases[] = {
      {"an owner of a host that takes Ctrl+Alt+Delete, offered everything", sas_owner,
       head_and({"Send Ctrl+Alt+Delete", "---", "Fit its desktop to this window", "Use this window as another display",
                 "Privacy mode (blank its screen)", "Record this session", "---", "Open in the browser",
                 "Update Quelt there to 2.4.0", "Restart Quelt there", "Restart the computer"})},
      {"macos: no Ctrl+Alt+Delete", owner_offering_all(),
       head_and({"---", "Fit its desktop to this window", "Use this window as another display",
                 "Privacy mode (blank its screen)", "Record this session", "---", "Open in the browser",
                 "Update Quelt there to 2.4.0", "Restart Quelt there", "Restart the computer"})},
      {"not the owner: fit only", guest,
       head_and({"---", "Fit its desktop to this window", "---", "Open in the browser"})},
      {"an empty middle group leaves one separator", guest_no_fit, head_and({"---", "Open in the browser"})},
      {"recording on, no update known", recording,
       head_and({"---", "Fit its desktop to this window", "Use this window as another display",
                 "Privacy mode (blank its screen)", "Stop recording", "---", "Open in the browser",
                 "Restart Quelt there", "Restart the computer"})},
      {"no restart offered", no_restart,
       head_and({"---", "Fit its desktop to this window", "Use this window as another display",
                 "Privacy mode (blank its screen)", "Record this session", "---", "Open in the browser",
                 "Update Quelt there to 2.4.0"})},
  };
  for (const Case& c : cases) EXPECT_EQ(labels(remote_view_menu(c.snapshot)), c.labels) << c.what;
}

TEST(MoreMenu, ChecksIconsAndTheMicrophoneDisabledWithoutTheFeature) {
  MenuSnapshot s = owner_offering_all();
  s.sharp = s.mic = s.privacy = s.fit = true;
  s.offers_mic = false;
  const auto items = remote_view_menu(s);
  auto item = [&](MenuAction a) {
    for (const MenuItem& i : items)
      if (i.action == a) return i;
    return MenuItem{};
  };
  EXPECT_EQ(item(MenuAction::mic), (MenuItem{MenuAction::mic, "Microphone", "mic", true, true, false}));
  EXPECT_EQ(item(MenuAction::sharp), (MenuItem{MenuAction::sharp, "Sharp text", "", true, true, true}));
  EXPECT_EQ(item(MenuAction::privacy).icon, "eye-off");
  EXPECT_TRUE(item(MenuAction::privacy).checked);
  EXPECT_TRUE(item(MenuAction::fit).checked);
  EXPECT_FALSE(item(MenuAction::extend).checked);
  EXPECT_EQ(item(MenuAction::record).icon, "video");
  EXPECT_FALSE(item(MenuAction::record).checkable);
  EXPECT_EQ(item(MenuAction::open_browser).icon, "external-link");
  EXPECT_EQ(item(MenuAction::restart_computer).icon, "power");
}

TEST(MoreMenu, TheSnapshotReadsTheWelcomeAndChoosingSendsTheHostsMessages) {
  RemoteFixture f;
  f.open();
  messages::server::Welcome w;
  w.perms.owner = true;
  w.host_os = "windows";
  w.features.mic_install = true;
  w.features.fit = true;
  w.features.record = true;
  f.shared->host.set_welcome(w);
  f.host_says(server::Recording{true, std::nullopt});
  f.host_says(server::UpdateAvailable{"9.0", "9.1"});
  const MenuSnapshot s = menu_snapshot(*f.view);
  EXPECT_TRUE(s.owner && s.host_windows && s.offers_mic && s.offers_fit && s.recording);
  EXPECT_FALSE(s.offers_extend);
  EXPECT_EQ(s.update_version, "9.1");
  f.messages();
  const std::pair<MenuAction, const char*> sends[] = {
      {MenuAction::sharp, R"({"t":"sharp","on":true})"},
      {MenuAction::fetch_files, R"({"t":"pickFiles"})"},
      {MenuAction::sas, R"({"t":"sas"})"},
      {MenuAction::privacy, R"({"t":"privacy","on":true})"},
      {MenuAction::record, R"({"t":"record","on":false})"},
      {MenuAction::update, R"({"t":"update"})"},
      {MenuAction::restart_quelt, R"({"t":"restart","quelt":true})"},
      {MenuAction::restart_computer, R"({"t":"restart","quelt":false})"},
  };
  for (auto [action, text] : sends) {
    menu_choose(*f.view, s, action);
    EXPECT_EQ(f.messages(), std::vector<json>{json::parse(text)}) << text;
  }
  // The flags wait for the host's answer.
  EXPECT_TRUE(f.view->recording());
  EXPECT_FALSE(f.view->privacy());
}

TEST(MoreMenu, OpenInTheBrowserGoesToTheServiceForARendezvousTarget) {
  RemoteFixture f;
  f.open();
  MenuSnapshot s;
  s.target.address = "desk.lan:8443";
  menu_choose(*f.view, s, MenuAction::open_browser);
  s.target.rendezvous = viewer::RendezvousTarget{"https://meet.example", "AbC+/="};
  menu_choose(*f.view, s, MenuAction::open_browser);
  s.target.rendezvous.reset();
  s.target.address = "http://10.1.2.3:8080";
  menu_choose(*f.view, s, MenuAction::open_browser);
  EXPECT_EQ(f.ports.opened, (std::vector<std::string>{"https://meet.example/app/#r=AbC+/="}));
  EXPECT_EQ(f.ports.pages, (std::vector<std::string>{"desk.lan:8443", "http://10.1.2.3:8080"}))
      << "the others' pages are the address that answers";
}

}  // namespace
}  // namespace quelt::app::remote
