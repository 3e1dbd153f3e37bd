// Every job through the one runner on the fake executors, its operations
// recording fakes: what each job asked of them and the notice it ended in.
#include "app/job_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "app/fake_executor.h"
#include "ipc/launcher.h"

namespace quelt::app {
namespace {

class NoticeHooks final : public AppHooks {
 public:
  bool quitting() const override { return false; }
  bool window_open(WindowId window) const override { return window == 1; }
  void show_notice(WindowId, Notice notice) override { notices.push_back(std::move(notice)); }
  void refresh_host_state() override { ++refreshes; }
  std::vector<Notice> notices;
  int refreshes = 0;
};

// Each operation writes its call as text; an error is scripted by that text.
struct FakeOps {
  std::vector<std::string> calls;
  std::map<std::string, std::string> refuse;
  size_t grants_revoked = 1;
  bool uninstalled = true;
  size_t devices_took = 1;
  bool unsubscribed = true;
  bool cert = true;
  bool at_login = true;  // among the startup apps
  uint64_t unclaimed = 1;
  std::string help_text;

  // The call recorded; an error when it is scripted to fail.
  std::optional<Error> call(std::string text) {
    calls.push_back(text);
    if (auto r = refuse.find(text); r != refuse.end()) return make_error(r->second);
    return std::nullopt;
  }
  // An operation whose own text the job passes on: "(call)".
  Result<std::string> says(std::string text) {
    if (auto e = call(text)) return *e;
    return "(" + text + ")";
  }
  Result<void> does(std::string text) {
    if (auto e = call(text)) return *e;
    return {};
  }
  template <class T>
  Result<T> counts(std::string text, T n) {
    if (auto e = call(text)) return *e;
    return n;
  }

  JobOps ops() {
    JobOps o;
    auto s = [](std::string_view v) { return std::string(v); };
    o.change_setting = [=, this](std::string_view k, std::string_view v) {
      return does("setting " + s(k) + "=" + s(v));
    };
    o.setting_set = [=, this](std::string_view k, std::string_view v) { return says("set " + s(k) + "=" + s(v)); };
    o.token_set = [=, this](std::string_view t) { return says("token [" + s(t) + "]"); };
    o.token_reset = [this] { return says("new token"); };
    o.revoke_device = [this](const std::optional<std::string>& id) { return says("revoke " + id.value_or("all")); };
    o.acl_add = [=, this](std::string_view m, const Scope& scope) {
      return says("rule+ " + s(m) + (scope.view_only ? " view" : ""));
    };
    o.acl_remove = [this](size_t i, std::string_view m) {
      return says("rule- " + std::to_string(i) + " " + std::string(m));
    };
    o.decide_request = [this](uint64_t id, bool allow) {
      return says("decide " + std::to_string(id) + (allow ? " allow" : " deny"));
    };
    o.disconnect = [this](std::optional<uint64_t> v) {
      return says("disconnect " + (v ? std::to_string(*v) : std::string("all")));
    };
    o.privacy_screen = [this](bool on) { return says(std::string("privacy ") + (on ? "on" : "off")); };
    o.send_chat = [=, this](std::string_view t) { return says("chat " + s(t)); };
    o.agent_control = [=, this](std::string_view w) { return says("agents " + s(w)); };
    o.agent_answer = [=, this](uint64_t id, bool ok, std::string_view note) {
      return says("answer " + std::to_string(id) + (ok ? " yes [" : " no [") + s(note) + "]");
    };
    o.agents_switch = [this](bool on) { return says(std::string("agents-on ") + (on ? "on" : "off")); };
    o.agents_public = [this](bool on) { return says(std::string("publish ") + (on ? "on" : "off")); };
    o.grants_revoke = [=, this](const std::optional<std::string>& id, std::string_view why) {
      return counts("grant-revoke " + id.value_or("all") + " " + s(why), grants_revoked);
    };
    o.client_install = [=, this](std::string_view id) { return says("install " + s(id)); };
    o.client_uninstall = [=, this](std::string_view id) { return counts("uninstall " + s(id), uninstalled); };
    o.push_test = [this](const std::optional<std::string>& id) {
      return counts("push-test " + id.value_or("all"), devices_took);
    };
    o.push_unsubscribe = [=, this](std::string_view id) { return counts("unsubscribe " + s(id), unsubscribed); };
    o.mic_install = [this] { return says("mic"); };
    o.remote_switch = [this](bool on) { return says(std::string("remote ") + (on ? "on" : "off")); };
    o.tailscale_cert = [this] {
      calls.push_back("cert");
      return cert;
    };
    o.service_restart = [this] { return does("restart"); };
    o.launcher_disable = [this] { return does("launcher off"); };
    o.launcher_installed = [this] { return at_login; };
    o.get_help = [this]() -> Result<std::string> {
      if (auto e = call("help")) return *e;
      return help_text;
    };
    o.feedback_send = [=, this](std::string_view m, std::string_view src) {
      return does("feedback [" + s(m) + "] " + s(src));
    };
    o.account_add = [this] { return says("claim"); };
    o.fleet_unclaim = [this] { return counts("unclaim", unclaimed); };
    o.fleet_sign_out = [this] { calls.push_back("sign out"); };
    o.service_site = [] { return std::string("accounts.example"); };
    o.wake = [=, this](std::string_view t) { return says("wake " + s(t)); };
    o.computer_url = [=, this](std::string_view name, const std::optional<IpAddress>& extra) {
      calls.push_back("url " + s(name) + (extra ? " +" + ip_text(*extra) : ""));
      return "https://" + s(name) + ":8080/";
    };
    o.shell_open = [=, this](std::string_view a) { calls.push_back("open " + s(a)); };
    return o;
  }
};

struct Outcome {
  std::vector<std::string> calls;
  std::vector<Notice> notices;
  int refreshes = 0;
};

Outcome run_one(const AppJob& job, const std::function<void(FakeOps&)>& script) {
  FakeOps fake;
  if (script) script(fake);
  auto ui = std::make_shared<FakeUi>();
  auto background = std::make_shared<FakeBackground>();
  NoticeHooks hooks;
  auto app = std::make_shared<AppContext>(AppContext{ui, background, &hooks});
  spawn_app_job(app, 1, job, std::make_shared<const JobOps>(fake.ops()));
  EXPECT_TRUE(fake.calls.empty()) << "nothing runs inside the handler";
  ui->run_ready();
  EXPECT_TRUE(background->run_oldest());
  ui->run_ready();
  return {fake.calls, hooks.notices, hooks.refreshes};
}

Notice ok(std::string text) { return {Notice::Kind::success, std::move(text)}; }
Notice bad(std::string text) { return {Notice::Kind::error, std::move(text)}; }

constexpr const char* kPinned = "ask-guests is on (it's managed by your organization); ask your IT administrator";
constexpr const char* kRestarted = "Quelt restarted. Viewers reconnect by themselves.";
constexpr const char* kNotBack = "Quelt hasn't come back yet; check `quelt status` and the logs";

TEST(JobTable, EveryJobItsCallsAndItsNotice) {
  struct Case {
    const char* what;
    AppJob job;
    std::function<void(FakeOps&)> script;
    std::vector<std::string> calls;
    std::optional<Notice> notice;  // none: nothing shown
  };
  using Who = AskBeforeConnecting::Who;
  Scope view;
  view.view_only = true;
  const Case cases[] = {
      {"recordings folder",
       SaveRecordingsFolder{"/home/ann/Videos/Quelt"},
       {},
       {"setting recordings-dir=/home/ann/Videos/Quelt"},
       {}},
      {"recordings folder refused",
       SaveRecordingsFolder{"rel"},
       [](FakeOps& f) { f.refuse["setting recordings-dir=rel"] = "use an absolute folder"; },
       {"setting recordings-dir=rel"},
       bad("use an absolute folder")},
      {"accent", SaveAccent{"#3366ff"}, {}, {"setting accent=#3366ff"}, {}},
      {"recording on", RecordingSwitch{true}, {}, {"setting record=on"}, {}},
      {"recording off", RecordingSwitch{false}, {}, {"setting record=off"}, {}},
      {"ask nobody",
       AskBeforeConnecting::of(Who::nobody),
       {},
       {"setting ask-guests=off", "setting ask-everyone=off"},
       {}},
      {"ask guests",
       AskBeforeConnecting::of(Who::guests),
       {},
       {"setting ask-guests=on", "setting ask-everyone=off"},
       {}},
      {"ask everyone",
       AskBeforeConnecting::of(Who::everyone),
       {},
       {"setting ask-guests=on", "setting ask-everyone=on"},
       {}},
      {"ask guests pinned: the second key untouched",
       AskBeforeConnecting::of(Who::guests),
       [](FakeOps& f) { f.refuse["setting ask-guests=on"] = kPinned; },
       {"setting ask-guests=on"},
       bad(kPinned)},
      {"ask everyone, second refused",
       AskBeforeConnecting::of(Who::everyone),
       [](FakeOps& f) { f.refuse["setting ask-everyone=on"] = "disk full"; },
       {"setting ask-guests=on", "setting ask-everyone=on"},
       bad("disk full")},
      {"organisation view-only", OrganisationScope{true}, {}, {"setting oidc-scope=view-only"}, {}},
      {"organisation full", OrganisationScope{false}, {}, {"setting oidc-scope=full"}, {}},
      {"forget the provisioning token", ForgetScimToken{}, {}, {"setting scim-token="}, {}},
      {"switch bind", SettingSwitch{"lan-only", true}, {}, {"set lan-only=on"}, ok("(set lan-only=on)")},
      {"switch off", SettingSwitch{"record", false}, {}, {"set record=off"}, ok("(set record=off)")},
      {"token", SetToken{" my-token "}, {}, {"token [ my-token ]"}, ok("(token [ my-token ])")},
      {"new token", NewToken{}, {}, {"new token"}, ok("(new token)")},
      {"revoke one", RevokeDevice{"ab12cd34"}, {}, {"revoke ab12cd34"}, ok("(revoke ab12cd34)")},
      {"revoke one gone",
       RevokeDevice{"ab12cd34"},
       [](FakeOps& f) { f.refuse["revoke ab12cd34"] = "that device's access has already ended"; },
       {"revoke ab12cd34"},
       bad("that device's access has already ended")},
      {"revoke all", RevokeAllDevices{}, {}, {"revoke all"}, ok("(revoke all)")},
      {"rule add",
       AddAccessRule{"@corp.example", view},
       {},
       {"rule+ @corp.example view"},
       ok("(rule+ @corp.example view)")},
      {"rule remove",
       RemoveAccessRule{3, "@corp.example"},
       {},
       {"rule- 3 @corp.example"},
       ok("(rule- 3 @corp.example)")},
      {"let in", DecideRequest{7, true}, {}, {"decide 7 allow"}, ok("(decide 7 allow)")},
      {"turn away", DecideRequest{7, false}, {}, {"decide 7 deny"}, ok("(decide 7 deny)")},
      {"request gone",
       DecideRequest{8, true},
       [](FakeOps& f) { f.refuse["decide 8 allow"] = "that request has already gone"; },
       {"decide 8 allow"},
       bad("that request has already gone")},
      {"disconnect one", Disconnect{4}, {}, {"disconnect 4"}, ok("(disconnect 4)")},
      {"disconnect everyone", Disconnect{}, {}, {"disconnect all"}, ok("(disconnect all)")},
      {"privacy on", PrivacyScreen{true}, {}, {"privacy on"}, ok("(privacy on)")},
      {"privacy off, no host",
       PrivacyScreen{false},
       [](FakeOps& f) { f.refuse["privacy off"] = "Quelt isn't running here."; },
       {"privacy off"},
       bad("Quelt isn't running here.")},
      {"chat", SendChat{"hello"}, {}, {"chat hello"}, ok("(chat hello)")},
      {"agents pause", AgentControl{"pause"}, {}, {"agents pause"}, ok("(agents pause)")},
      {"answer yes with a note",
       AnswerQuestion{9, true, "only the browser"},
       {},
       {"answer 9 yes [only the browser]"},
       ok("(answer 9 yes [only the browser])")},
      {"refuse", AnswerQuestion{9, false, ""}, {}, {"answer 9 no []"}, ok("(answer 9 no [])")},
      {"agents on", AgentsSwitch{true}, {}, {"agents-on on"}, ok("(agents-on on)")},
      {"agents public", AgentsPublic{true}, {}, {"publish on"}, ok("(publish on)")},
      {"grant revoked",
       RevokeAgentGrant{"grant_a"},
       {},
       {"grant-revoke grant_a by the owner"},
       ok("Revoked. It can't use this computer unless you approve it again.")},
      {"grant already revoked",
       RevokeAgentGrant{"grant_a"},
       [](FakeOps& f) { f.grants_revoked = 0; },
       {"grant-revoke grant_a by the owner"},
       bad("it was already revoked")},
      {"unattended", InstallAgentApp{"qtc_1"}, {}, {"install qtc_1"}, ok("(install qtc_1)")},
      {"uninstall",
       UninstallAgentClient{"qtc_1"},
       {},
       {"uninstall qtc_1"},
       ok("Uninstalled. It can't use this computer unless you install it again.")},
      {"uninstall again",
       UninstallAgentClient{"qtc_1"},
       [](FakeOps& f) { f.uninstalled = false; },
       {"uninstall qtc_1"},
       bad("it isn't installed any more")},
      {"test notice taken", TestNotification{"d1"}, {}, {"push-test d1"}, ok("Sent. Check that device.")},
      {"test notice refused by the push service",
       TestNotification{"d1"},
       [](FakeOps& f) { f.devices_took = 0; },
       {"push-test d1"},
       ok("That device didn't take it.")},
      {"test notice, unknown device",
       TestNotification{"d9"},
       [](FakeOps& f) { f.refuse["push-test d9"] = "no such device"; },
       {"push-test d9"},
       bad("no such device")},
      {"notifications off", StopNotifications{"d1"}, {}, {"unsubscribe d1"}, ok("Notifications off for that device.")},
      {"notifications off, device already gone",
       StopNotifications{"d9"},
       [](FakeOps& f) { f.unsubscribed = false; },
       {"unsubscribe d9"},
       ok("Notifications off for that device.")},
      {"microphone", InstallMicrophone{}, {}, {"mic"}, ok("(mic)")},
      {"remote on", RemoteSwitch{true}, {}, {"remote on"}, ok("(remote on)")},
      {"certificate", TailscaleCertificate{}, {}, {"cert", "restart"}, ok(kRestarted)},
      {"no certificate: no restart",
       TailscaleCertificate{},
       [](FakeOps& f) { f.cert = false; },
       {"cert"},
       bad("Couldn't get a certificate from Tailscale. Check HTTPS is on in its DNS settings, then try again.")},
      {"certificate, host not back",
       TailscaleCertificate{},
       [](FakeOps& f) { f.refuse["restart"] = kNotBack; },
       {"cert", "restart"},
       bad(kNotBack)},
      {"restart", RestartHost{}, {}, {"restart"}, ok(kRestarted)},
      {"restart, not installed",
       RestartHost{},
       [](FakeOps& f) { f.refuse["restart"] = "Quelt isn't installed as a background service; run `quelt setup`"; },
       {"restart"},
       bad("Quelt isn't installed as a background service; run `quelt setup`")},
      {"turn off", TurnOff{}, {}, {"launcher off"}, ok("Quelt is off and removed from startup apps.")},
      {"turn off a host started by hand",
       TurnOff{},
       [](FakeOps& f) { f.at_login = false; },
       {"launcher off"},
       ok("Quelt is off.")},
      {"turn off, machine-wide",
       TurnOff{},
       [](FakeOps& f) { f.refuse["launcher off"] = std::string(ipc::kLauncherEveryone); },
       {"launcher off"},
       bad(std::string(ipc::kLauncherEveryone))},
      {"get help", GetHelp{}, {}, {"help"}, {}},
      {"get help fails",
       GetHelp{},
       [](FakeOps& f) { f.refuse["help"] = "can't find Quelt: gone"; },
       {"help"},
       bad("can't find Quelt: gone")},
      {"feedback trimmed", SendFeedback{"  it works\n"}, {}, {"feedback [it works] app"}, ok("Thanks! Feedback sent.")},
      {"feedback of spaces: nothing sent", SendFeedback{" \t \n"}, {}, {}, bad("write something first")},
      {"feedback unreachable",
       SendFeedback{"hi"},
       [](FakeOps& f) { f.refuse["feedback [hi] app"] = "couldn't reach https://x"; },
       {"feedback [hi] app"},
       bad("couldn't reach https://x")},
      {"add to account", AddToAccount{}, {}, {"claim"}, ok("(claim)")},
      {"off the account",
       TakeOffAccount{},
       {},
       {"unclaim"},
       ok("Removed from your account. It no longer shows at accounts.example/computers.")},
      {"on no account",
       TakeOffAccount{},
       [](FakeOps& f) { f.unclaimed = 0; },
       {"unclaim"},
       ok("This computer wasn't on any account.")},
      {"off the account, refused",
       TakeOffAccount{},
       [](FakeOps& f) { f.refuse["unclaim"] = "the server said no"; },
       {"unclaim"},
       bad("the server said no")},
      {"sign out", SignOut{}, {}, {"sign out"}, ok("Signed out. This app no longer lists your account's computers.")},
      {"wake", WakeComputer{"desk"}, {}, {"wake desk"}, ok("(wake desk)")},
      {"open in the browser", OpenInBrowser{"desk", std::nullopt}, {}, {"url desk", "open https://desk:8080/"}, {}},
      {"open with an extra address",
       OpenInBrowser{"desk", ip_parse("10.0.0.5")},
       {},
       {"url desk +10.0.0.5", "open https://desk:8080/"},
       {}},
  };
  std::set<size_t> kinds;
  for (const auto& c : cases) {
    kinds.insert(c.job.index());
    const Outcome out = run_one(c.job, c.script);
    EXPECT_EQ(out.calls, c.calls) << c.what;
    if (c.notice) {
      ASSERT_EQ(out.notices.size(), 1u) << c.what;
      EXPECT_EQ(out.notices[0].kind, c.notice->kind) << c.what;
      EXPECT_EQ(out.notices[0].text, c.notice->text) << c.what;
    } else {
      EXPECT_TRUE(out.notices.empty()) << c.what << ": " << out.notices[0].text;
    }
    EXPECT_EQ(out.refreshes, 1) << c.what;
  }
  EXPECT_EQ(kinds.size(), std::variant_size_v<AppJob>) << "every job has a row";
}

TEST(JobTable, InputsAreTakenAtTheClick) {
  // The chat input is empty once the job is made, before anything runs.
  std::string input = "  see you at 3 ";
  SendChat chat = take_chat_input(input);
  EXPECT_EQ(input, "");
  EXPECT_EQ(chat.text, "  see you at 3 ");

  // A row's copy: what the page shows next doesn't change the job.
  std::string row_id = "ab12cd34";
  AppJob revoke = RevokeDevice{row_id};
  row_id = "ffffffff";
  const Outcome out = run_one(revoke, {});
  EXPECT_EQ(out.calls, std::vector<std::string>{"revoke ab12cd34"});
}

TEST(JobTable, TheOpsOutliveTheirMaker) {
  // The runner keeps the operations until the job has run on the pool.
  auto ui = std::make_shared<FakeUi>();
  auto background = std::make_shared<FakeBackground>();
  NoticeHooks hooks;
  auto app = std::make_shared<AppContext>(AppContext{ui, background, &hooks});
  {
    FakeOps fake;
    auto ops = std::make_shared<JobOps>(fake.ops());
    ops->setting_set = [](std::string_view, std::string_view) -> Result<std::string> { return std::string("kept"); };
    spawn_app_job(app, 1, SettingSwitch{"record", true}, std::move(ops));
  }
  ui->run_ready();
  ASSERT_TRUE(background->run_oldest());
  ui->run_ready();
  ASSERT_EQ(hooks.notices.size(), 1u);
  EXPECT_EQ(hooks.notices[0].text, "kept");
}

}  // namespace
}  // namespace quelt::app
