#include "tray/tray_menu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "base/blocking_pool.h"
#include "base/runtime.h"
#include "state/connlog.h"
#include "testing/temp_dir.h"
#include "tray/tray_commands.h"
#include "tray/tray_dbusmenu.h"

// Work handed to the header's run_blocking: a type with linkage, as the
// frame its template makes of it needs in a unity unit.
namespace quelt::tray_menu_work {
struct Seven {
  int operator()() const { return 7; }
};
}  // namespace quelt::tray_menu_work

namespace quelt::tray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using session::ViewerInfo;

constexpr uint64_t kMenuNow = 133'000'000'000'000'000ull;

ViewerInfo menu_viewer(uint64_t id, std::string device) {
  ViewerInfo v;
  v.id = id;
  v.device = std::move(device);
  v.kind = session::ViewerKind::Guest;
  v.since = kMenuNow;
  return v;
}

TrayMenuState base() {
  TrayMenuState s;
  s.now = kMenuNow;
  s.version = "0.21.0";
  s.address = "http://127.0.0.1:8080/";
  return s;
}

// "text|command|on|checked" per row; "-" for a separator.
std::vector<std::string> shown(const std::vector<TrayMenuRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    if (r.separator) {
      out.push_back("-");
      continue;
    }
    out.push_back(r.text + "|" + std::to_string(r.command) + (r.enabled ? "|on" : "|grey") +
                  (r.checked ? (*r.checked ? "|checked" : "|unchecked") : ""));
  }
  return out;
}

TEST(TrayMenu, NobodyViewing) {
  EXPECT_EQ(shown(tray_menu_rows(base())), (std::vector<std::string>{
                                               "Quelt 0.21.0|0|grey",
                                               "Open Quelt…|1|on",
                                               "-",
                                               "No one is viewing this computer|0|grey",
                                               "-",
                                               "Open in browser|5|on",
                                               "Copy address|6|on",
                                               "-",
                                               "Disconnect everyone|7|grey",
                                               "Remote access from anywhere|8|on|unchecked",
                                               "Ask before guests connect|9|on|unchecked",
                                               "Revoke all guest links|10|on",
                                               "Connection history|11|on",
                                               "-",
                                               "Open logs|12|on",
                                               "-",
                                               "Quit Quelt|13|on",
                                           }));
}

TEST(TrayMenu, TwoViewersWithPrivacyAndAnUpdate) {
  TrayMenuState s = base();
  s.viewers = {menu_viewer(41, "Sam"), menu_viewer(42, "Jo")};
  s.update = "0.22.0";
  s.privacy_available = true;
  s.privacy_on = true;
  s.ask_guests = true;
  const auto rows = shown(tray_menu_rows(s));
  const std::vector<std::string> head = {
      "Quelt 0.21.0|0|grey",
      "Open Quelt…|1|on",
      "Update to 0.22.0|2|on",
      "-",
      "2 viewers (choose one to disconnect)|0|grey",
      "    Sam · guest · just now|1000|on",
      "    Jo · guest · just now|1001|on",
      "Send a message…|3|on",
      "Privacy screen (blank this computer)|4|on|checked",
      "-",
  };
  ASSERT_GE(rows.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + static_cast<long>(head.size())), head);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Disconnect everyone|7|on"), rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Ask before guests connect|9|on|checked"), rows.end());
}

TEST(TrayMenu, StatesByTheSituation) {
  struct Case {
    const char* what;
    std::function<void(TrayMenuState&)> change;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"one viewer, privacy not available",
       [](TrayMenuState& s) { s.viewers = {menu_viewer(1, "Sam")}; },
       {"1 viewer (choose to disconnect)|0|grey", "    Sam · guest · just now|1000|on", "Send a message…|3|on"},
       {"Privacy screen (blank this computer)|4|on|unchecked"}},
      {"privacy managed",
       [](TrayMenuState& s) {
         s.viewers = {menu_viewer(1, "Sam")};
         s.privacy_available = true;
         s.policies["privacy"] = "off";
       },
       {"Privacy screen (blank this computer)|4|grey|unchecked"},
       {}},
      {"remote managed, shown as it is",
       [](TrayMenuState& s) {
         s.policies["remote"] = "on";
         s.remote_on = true;
       },
       {"Remote access from anywhere|8|grey|checked"},
       {}},
      {"ask-guests managed",
       [](TrayMenuState& s) { s.policies["ask-guests"] = "off"; },
       {"Ask before guests connect|9|grey|unchecked"},
       {}},
      {"no status yet",
       [](TrayMenuState& s) { s.address.reset(); },
       {"Open in browser|5|grey", "Copy address|6|grey"},
       {}},
      {"an update started",
       [](TrayMenuState& s) {
         s.update = "0.22.0";
         s.update_started = true;
       },
       {"Updating…|0|grey"},
       {"Update to 0.22.0|2|on"}},
      {"privacy without viewers",
       [](TrayMenuState& s) { s.privacy_available = true; },
       {},
       {"Privacy screen (blank this computer)|4|on|unchecked", "Send a message…|3|on"}},
  };
  for (const auto& c : cases) {
    TrayMenuState s = base();
    c.change(s);
    const auto rows = shown(tray_menu_rows(s));
    for (const auto& p : c.present)
      EXPECT_NE(std::find(rows.begin(), rows.end(), p), rows.end()) << c.what << ": " << p;
    for (const auto& a : c.absent) EXPECT_EQ(std::find(rows.begin(), rows.end(), a), rows.end()) << c.what << ": " << a;
  }
}

TEST(TrayMenu, BusIdsAreTheirOwnAndLabelsKeepUnderscores) {
  TrayMenuState s = base();
  s.viewers = {menu_viewer(1, "a"), menu_viewer(2, "b")};
  const auto rows = tray_menu_rows(s);
  std::set<int32_t> ids;
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(ids.insert(tray_menu_item_id(rows[i], i)).second) << i;
  EXPECT_TRUE(ids.contains(1000) && ids.contains(1001) && ids.contains(13));
  EXPECT_FALSE(ids.contains(0));
  EXPECT_EQ(tray_menu_label("my_pc"), "my__pc");
}

TEST(TrayHistory, TheNewest500OldestFirstAfterTheTitle) {
  testing::TempDir dir;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", dir.path().string());
  EXPECT_EQ(tray_history_text(), "Quelt connection history (newest last)\n\n");
  for (int i = 0; i < 600; ++i) {
    ConnectionEntry e;
    e.start = 1'700'000'000 + static_cast<uint64_t>(i);
    e.secs = 5;
    e.device = "device-" + std::to_string(i);
    e.how = "token";
    connlog_append(e);
  }
  const std::string text = tray_history_text();
  ASSERT_TRUE(text.starts_with("Quelt connection history (newest last)\n\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 502);
  EXPECT_EQ(text.find("device-99 "), std::string::npos);
  const auto oldest = text.find("device-100");
  const auto newest = text.find("device-599");
  ASSERT_NE(oldest, std::string::npos);
  ASSERT_NE(newest, std::string::npos);
  EXPECT_LT(oldest, newest);
  EXPECT_TRUE(text.ends_with("\n"));
}

// The prompt outside test mode, with a fake zenity on PATH.
class TrayPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "bin");
    auto runtime = Runtime::build(2);
    ASSERT_TRUE(runtime);
    rt = std::move(*runtime);
  }
  void zenity(const std::string& body) {
    const fs::path z = dir.path() / "bin" / "zenity";
    std::ofstream(z) << "#!/bin/sh\necho \"$@\" >> '" << (dir.path() / "args").string() << "'\n" << body;
    fs::permissions(z, fs::perms::owner_all);
  }
  // What was sent within a while; the prompt's arguments in `args`.
  std::vector<std::string> prompt(bool test_mode = false) {
    auto sent = std::make_shared<std::vector<std::string>>();
    auto mu = std::make_shared<std::mutex>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    PromptHooks hooks{[test_mode] { return test_mode; },
                      [sent, mu, done](std::string_view text) -> Result<uint64_t> {
                        std::lock_guard lock(*mu);
                        sent->emplace_back(text);
                        return uint64_t{1};
                      }};
    tray_message_prompt(rt->context(), hooks);
    // The fake ends at once; wait for its arguments, then a moment for the send.
    for (int i = 0; i < 400 && !fs::exists(dir.path() / "args") && !test_mode; ++i) std::this_thread::sleep_for(25ms);
    for (int i = 0; i < 40; ++i) {
      {
        std::lock_guard lock(*mu);
        if (!sent->empty()) break;
      }
      std::this_thread::sleep_for(25ms);
    }
    std::lock_guard lock(*mu);
    return *sent;
  }
  std::string args() const {
    std::ifstream in(dir.path() / "args");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  testing::TempDir dir;
  testing::ScopedEnv path{"PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin"};
  testing::ScopedEnv display{"DISPLAY", ":99"};
  std::unique_ptr<Runtime> rt;
};

TEST_F(TrayPrompt, OnePromptAtATimeHoldsOneThread) {
  // The first prompt stays open until the test lets it end.
  const fs::path gate = dir.path() / "gate";
  zenity("while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done\nprintf 'first'\n");
  auto sent = std::make_shared<std::atomic<int>>(0);
  PromptHooks hooks{[] { return false; },
                    [sent](std::string_view) -> Result<uint64_t> {
                      ++*sent;
                      return uint64_t{1};
                    }};
  for (int i = 0; i < 12; ++i) tray_message_prompt(rt->context(), hooks);
  for (int i = 0; i < 400 && !fs::exists(dir.path() / "args"); ++i) std::this_thread::sleep_for(25ms);
  std::this_thread::sleep_for(300ms);
  // Another blocking job still gets a thread at once.
  auto other = boost::asio::co_spawn(rt->context(), run_blocking(tray_menu_work::Seven{}), boost::asio::use_future);
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  std::ofstream(gate) << "";
  for (int i = 0; i < 400 && sent->load() == 0; ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(sent->load(), 1);
  int lines = 0;
  for (char c : args()) lines += c == '\n';
  EXPECT_EQ(lines, 1) << "one prompt opened for twelve clicks";
}

TEST_F(TrayPrompt, TheAnswerIsSentOnceTrimmed) {
  zenity("printf '  hello \\n'\n");
  EXPECT_EQ(prompt(), (std::vector<std::string>{"hello"}));
  EXPECT_EQ(args(), "--entry --title=Quelt --text=Message to everyone viewing this computer:\n");
}

TEST_F(TrayPrompt, CancelledBlankAndBrokenBytes) {
  struct Case {
    std::string body;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"echo typed; exit 1\n", {}},
      {"echo '   '\n", {}},
      {"printf 'caf\\377e\\n'\n",
       {"caf\xEF\xBF\xBD"
        "e"}},
  };
  for (const auto& c : cases) {
    fs::remove(dir.path() / "args");
    zenity(c.body);
    EXPECT_EQ(prompt(), c.sent) << c.body;
  }
}

TEST_F(TrayPrompt, NothingInTestModeOrWithoutADisplay) {
  zenity("echo hello\n");
  EXPECT_TRUE(prompt(true).empty());
  EXPECT_FALSE(fs::exists(dir.path() / "args"));
  testing::ScopedEnv none("DISPLAY", std::nullopt);
  EXPECT_TRUE(prompt().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "args"));
}

}  // namespace
}  // namespace quelt::tray
