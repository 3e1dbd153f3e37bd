#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/atomic_file.h"
#include "base/task_group.h"
#include "paths/paths.h"
#include "platform/process.h"
#include "push/deliver.h"
#include "push/store.h"
#include "testing/config_env.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testmode/switch.h"
#include "update/check.h"
#include "update/install.h"
#include "update/test_service.h"
#include "update/version.h"

namespace quelt::update {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// What the tests share: their own configuration, policy and log folders, and
// no kept version from an earlier test.
struct UpdateEnv {
  testing::ConfigEnv config;
  testing::TempDir state;
  ScopedEnv local_app_data{"LOCALAPPDATA", std::nullopt};
  ScopedEnv state_home{"XDG_STATE_HOME", state.path().string()};
  ScopedEnv machine{"QUELT_MACHINE_DIR", (state / "machine").string()};
  ScopedEnv latest{"QUELT_TEST_LATEST", std::nullopt};
  UpdateEnv() { update_latest_clear(); }
  ~UpdateEnv() { update_latest_clear(); }
};

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(VersionIsNewer, AgainstTheRunningVersion) {
  struct Case {
    std::string_view a;
    bool newer;
  };
  const Case cases[] = {
      {"0.21.1", true},
      {"0.22", true},
      {"1.0.0", true},
      {"0.22.0", true},
      {"0.21.1-rc1", true},  // a pre-release of a later release
      {"0.21.0", false},
      {"0.20.9", false},
      {"0.21.0-1", false},  // pre-releases come before their release
      {"0.21.0-rc1", false},
      {"0.21.0+build7", false},  // the build part says nothing of order
      {"0.21.0.", false},
      {"Ver1.0", false},
      {"+0.+22", false},
      {"0.21", false},
      {"0.21.0.0", false},  // not a version
      {"0.21.01", false},
      {"00.22.0", false},
      {"0.22.0-01", false},
      {"0.21.a", false},
      {"0.99999999999999999999999", false},
  };
  for (const auto& c : cases) EXPECT_EQ(version_is_newer(c.a, "0.21.0"), c.newer) << c.a;
  EXPECT_TRUE(version_is_newer("0.21.0", "0.21.0-1"));
  EXPECT_TRUE(version_is_newer("10.0", "9.9"));  // numbers, not text
  // Pre-releases among themselves: numbers by value and below words, longer after shorter.
  const std::pair<const char*, const char*> ordered[] = {{"1.0.0-alpha", "1.0.0-alpha.1"},
                                                         {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
                                                         {"1.0.0-beta.2", "1.0.0-beta.11"},
                                                         {"1.0.0-rc.1", "1.0.0"}};
  for (const auto& [older, newer] : ordered) {
    EXPECT_TRUE(version_is_newer(newer, older)) << newer << " > " << older;
    EXPECT_FALSE(version_is_newer(older, newer)) << older << " < " << newer;
  }
}

TEST(UpdateBase, HttpsOrThisComputer) {
  struct Case {
    std::string base;
    bool ok;
  };
  const Case cases[] = {
      {"https://releases.example.com", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.9.9.9", true},
      {"http://[::1]:80", true},
      {"http://localhost:1", true},
      {"http://10.0.0.1", false},
      {"http://localhost.example.com", false},
      {"ftp://127.0.0.1", false},
      {"https://a b.example", false},
  };
  for (const auto& c : cases) {
    ScopedEnv base("QUELT_BASE", c.base);
    auto checked = update_base_checked();
    EXPECT_EQ(checked.ok(), c.ok) << c.base;
    if (!c.ok) {
      EXPECT_EQ(checked.message(), "the update service must use https: " + c.base);
    }
  }
}

TEST(UpdateRefusal, PolicyThenMachineWideInstall) {
  UpdateEnv env;
  ScopedEnv latest("QUELT_TEST_LATEST", "0.22.0");
  boost::asio::io_context io;
  TaskGroup tasks(io.get_executor());
  update_check_init(tasks, std::make_shared<push::PushSender>());
  EXPECT_EQ(update_refusal(), std::nullopt);
  EXPECT_EQ(update_available(), "0.22.0");

  const std::string managed = "Updates are managed by your organization.";
  for (const char* policy : {R"({"Updates": "off"})", R"({"Updates": 0})"}) {
    env.config.machine_policy(policy);
    EXPECT_EQ(update_refusal(), managed) << policy;
    EXPECT_EQ(update_available(), std::nullopt);
    auto background = update_start_background();
    EXPECT_EQ(background.ok() ? "" : background.message(), managed);
    auto wait = update_run_wait();
    EXPECT_EQ(wait.ok() ? "" : wait.message(), managed);
  }
  env.config.machine_policy(R"({"Updates": "on"})");
  EXPECT_EQ(update_refusal(), std::nullopt);

  // An install folder named by the machine folder and holding the supervisor.
  const fs::path prefix = env.state / "opt";
  fs::create_directories(prefix / "bin");
  fs::create_directories(env.state / "machine");
  std::ofstream(env.state / "machine" / "install-dir") << prefix.string() << "\n";
  EXPECT_EQ(update_refusal(), std::nullopt);  // no supervisor there yet
  std::ofstream(prefix / "bin" / "queltw") << "";
  EXPECT_EQ(update_refusal(),
            "Quelt is installed for everyone on this computer: an administrator updates it with the system's package "
            "manager.");
  EXPECT_EQ(update_available(), std::nullopt);
}

TEST(UpdateCheck, TestLatestAsksNobody) {
  UpdateEnv env;
  testing::UpdateService service;
  ScopedEnv base("QUELT_BASE", service.base());
  service.put("version.json", R"({"version": "0.30.0"})");
  for (const auto& [given, available] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"0.22.0", "0.22.0"}, {"0.21.0", std::nullopt}}) {
    ScopedEnv latest("QUELT_TEST_LATEST", given);
    boost::asio::io_context io;
    TaskGroup tasks(io.get_executor());
    update_check_init(tasks, std::make_shared<push::PushSender>());
    io.run_for(std::chrono::milliseconds(200));
    EXPECT_EQ(update_available(), available) << given;
  }
  EXPECT_EQ(service.requests("/version.json"), 0u);
}

TEST(UpdateCheck, OnceReadsOnlyATextVersion) {
  UpdateEnv env;
  testing::UpdateService service;
  ScopedEnv base("QUELT_BASE", service.base());
  struct Case {
    std::optional<std::string> document;  // none: the service has no such file
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {R"({"version": "0.22.1", "notes": "x"})", "0.22.1"},
      {R"({"version": 22})", std::nullopt},
      {R"({"latest": "0.22.1"})", std::nullopt},
      {"0.22.1", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.document) {
      service.put("version.json", *c.document);
    } else {
      service.remove("version.json");
    }
    EXPECT_EQ(update_check_once(), c.version) << c.document.value_or("<none>");
  }
  EXPECT_EQ(service.requests("/version.json"), std::size(cases));
}

TEST(UpdateCheck, APeriodicCheckTellsOncePerVersion) {
  UpdateEnv env;
  testing::LogCapture log;
  testing::UpdateService service;
  ScopedEnv base("QUELT_BASE", service.base());
  service.put("version.json", R"({"version": "0.22.0"})");
  // A fetch may still be on the blocking pool when the test ends, and hands
  // its answer to this context then: like the host's, it outlives the check.
  static auto* const context = new boost::asio::io_context;
  auto& io = *context;
  static auto* const tasks = new TaskGroup(io.get_executor());
  update_check_start(*tasks, std::chrono::milliseconds(50), std::make_shared<push::PushSender>());
  // Runs the check until `done`, and at least `fetches` more fetches.
  auto run_until = [&](size_t fetches, const std::function<bool()>& done) {
    const size_t target = service.requests("/version.json") + fetches;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(service.requests("/version.json") >= target && done())) {
      if (std::chrono::steady_clock::now() > end) return false;
      io.run_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  using Latest = std::optional<std::string>;
  EXPECT_TRUE(run_until(3, [] { return update_available() == Latest("0.22.0"); }));
  service.put("version.json", R"({"version": "0.23.0"})");
  EXPECT_TRUE(run_until(3, [] { return update_available() == Latest("0.23.0"); }));
  service.put("version.json", R"({"version": "0.20.0"})");
  EXPECT_TRUE(run_until(2, [] { return update_available() == std::nullopt; }));
  service.remove("version.json");
  EXPECT_TRUE(run_until(3, [] { return true; }));
  EXPECT_EQ(update_available(), std::nullopt);  // a failed fetch keeps the last version, which isn't newer

  const std::string text = log.text();
  auto count = [&](std::string_view line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("info update available: 0.21.0 \u2192 0.22.0"), 1u) << text;
  EXPECT_EQ(count("info update available: 0.21.0 \u2192 0.23.0"), 1u) << text;
  EXPECT_EQ(count("update available"), 2u) << text;
}

TEST(UpdateCheck, TheNoticeReachesTheOwnersDevices) {
  UpdateEnv env;
  // Test mode can't be left again: the notices are recorded in a child.
  const int rc = testing::wait_child(testing::run_child([] {
    test_mode_enable();
    push::PushStore store;
    push::Subscription owner{
        .id = "o", .endpoint = "https://fcm.googleapis.com/o", .key = "k", .device = "Phone", .owner = true};
    owner.kinds.activity = true;
    store.subscriptions = {owner};
    if (!push::push_store_save(store)) return 1;
    update_check_note("0.22.0", push::PushSender());
    update_check_note("0.22.0", push::PushSender());
    update_check_note("0.23.0", push::PushSender());
    for (int i = 0; i < 300 && testmode_records("push").size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto records = testmode_records("push");
    if (records.size() != 2) return 2;
    // One notice per new version, the repeat dropped; sent apart, so in either order.
    std::set<std::string> bodies;
    for (const auto& r : records) {
      const auto& n = r["payload"]["notification"];
      if (n["title"] != "Quelt update ready" || n["tag"] != "update") return 3;
      bodies.insert(n["body"].get<std::string>());
    }
    if (bodies !=
        std::set<std::string>{"Version 0.22.0 is out (you have 0.21.0).", "Version 0.23.0 is out (you have 0.21.0)."})
      return 4;
    return 0;
  }));
  EXPECT_EQ(rc, 0);
}

// An install script that leaves what it saw in `seen` beside the service's
// folder: its base, its folder and that folder's mode, and its session.
std::string script_writing(const fs::path& seen, const std::string& tail = "") {
  return "echo \"$QUELT_BASE\" > '" + seen.string() + "'\n" + "pwd >> '" + seen.string() + "'\n" + "stat -c %a . >> '" +
         seen.string() + "'\n" + "ps -o sid= -p $$ | tr -d ' ' >> '" + seen.string() + "'\n" + tail;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(UpdateInstall, OnlyANewerCurrentSignedReleaseRuns) {
  UpdateEnv env;
  testing::UpdateService service;
  ScopedEnv base("QUELT_BASE", service.base());
  const fs::path seen = env.state / "seen";

  service.publish(script_writing(seen));
  auto ran = update_run_wait();
  ASSERT_TRUE(ran) << ran.message();
  const auto got = lines_of(seen);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], service.base());
  EXPECT_TRUE(fs::path(got[1]).filename().string().starts_with("quelt-update-")) << got[1];
  EXPECT_EQ(got[2], "700");
  EXPECT_FALSE(fs::exists(got[1])) << "the script's folder is left behind";
  EXPECT_EQ(service.requests("/install.sh"), 1u);

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
    bool script_fetched;  // the script is looked at only after its manifest checks
  };
  const std::string failed = "the installer failed: ";
  const std::string script = script_writing(seen);
  const std::vector<Case> cases = {
      {"an older release replayed", [&] { service.publish(script, "0.20.0"); },
       failed + R"(the update service offers "0.20.0", which isn't newer than this version (0.21.0))", false},
      {"this release again", [&] { service.publish(script, "0.21.0"); },
       failed + R"(the update service offers "0.21.0", which isn't newer than this version (0.21.0))", false},
      {"expired", [&] { service.put_manifest("0.22.0", service.sha256_of(script), 1'700'000'000); },
       failed + "the update manifest expired on 2023-11-14 22:13 UTC", false},
      {"script changed after signing",
       [&] {
         service.publish(script);
         service.put("install.sh", script + "echo more\n");
       },
       failed + "the install script doesn't match the update manifest", true},
      {"manifest changed after signing",
       [&] {
         service.publish(script);
         service.put("manifest.json", R"({"version": "9.0.0", "sha256": ")" + service.sha256_of(script) +
                                          R"(", "expires": 4000000000})");
       },
       failed + "the update manifest's signature doesn't check", false},
      {"a digest that isn't one", [&] { service.put_manifest("0.22.0", "ABC", 4'000'000'000); },
       failed + R"(the update manifest can't be read: "sha256" isn't 64 lower-case hex digits)", false},
      {"a pre-release of this version", [&] { service.publish(script, "0.21.0-rc1"); },
       failed + R"(the update service offers "0.21.0-rc1", which isn't newer than this version (0.21.0))", false},
      {"another release line",
       [&] { service.put_manifest("0.22.0", service.sha256_of(script), 4'000'000'000, "beta"); },
       failed + R"(the update manifest is for the "beta" release line, not ")" + std::string(update_channel()) + "\"",
       false},
      {"another build",
       [&] {
         service.put_manifest("0.22.0", service.sha256_of(script), 4'000'000'000, update_channel(), "linux-sparc");
       },
       failed + R"(the update manifest is for "linux-sparc", not ")" + std::string(update_platform()) + "\"", false},
      {"a field this build doesn't know",
       [&] {
         service.put_manifest("0.22.0", service.sha256_of(script), 4'000'000'000, update_channel(), update_platform(),
                              R"(, "min_version": "0.1.0")");
       },
       failed + R"(the update manifest can't be read: unknown field "min_version")", false},
      {"no signature",
       [&] {
         service.publish(script);
         service.remove("manifest.json.sig");
       },
       failed + "couldn't fetch " + service.base() + "/manifest.json.sig: HTTP 404", false},
  };
  for (const auto& c : cases) {
    fs::remove(seen);
    c.arrange();
    const size_t fetched = service.requests("/install.sh");
    auto refused = update_run_wait();
    EXPECT_EQ(refused.ok() ? "" : refused.message(), c.error) << c.name;
    EXPECT_FALSE(fs::exists(seen)) << c.name << ": the script ran";
    EXPECT_EQ(service.requests("/install.sh") - fetched, c.script_fetched ? 1u : 0u) << c.name;
  }

  // A manifest that isn't a record at all is refused too.
  service.put("manifest.json", R"({"version": "0.22.0"})");
  service.sign("manifest.json");
  auto unreadable = update_run_wait();
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.message().starts_with(failed + "the update manifest can't be read: ")) << unreadable.message();

  service.publish(script_writing(seen, "exit 3\n"));
  auto exit3 = update_run_wait();
  EXPECT_EQ(exit3.ok() ? "" : exit3.message(), "the installer failed");
  EXPECT_TRUE(fs::exists(seen));
}

TEST(UpdateInstall, AnOlderReleaseOnlyWhenAskedForByName) {
  UpdateEnv env;
  testing::UpdateService service;
  ScopedEnv base("QUELT_BASE", service.base());
  const fs::path seen = env.state / "seen";
  service.publish(script_writing(seen), "0.20.0");
  auto other = update_run_wait("0.19.0");
  EXPECT_EQ(other.ok() ? "" : other.message(),
            R"(the installer failed: the update service offers "0.20.0", not "0.19.0")");
  EXPECT_FALSE(fs::exists(seen));
  auto named = update_run_wait("0.20.0");
  ASSERT_TRUE(named) << named.message();
  EXPECT_EQ(lines_of(seen).size(), 4u);

  // Naming it doesn't lift the expiry.
  fs::remove(seen);
  service.put_manifest("0.20.0", service.sha256_of(script_writing(seen)), 1'700'000'000);
  auto expired = update_run_wait("0.20.0");
  EXPECT_EQ(expired.ok() ? "" : expired.message(),
            "the installer failed: the update manifest expired on 2023-11-14 22:13 UTC");
  EXPECT_FALSE(fs::exists(seen));
}

TEST(UpdateInstall, LoggedRunWritesTheLogAndWaits) {
  UpdateEnv env;
  testing::UpdateService service;
  ScopedEnv base("QUELT_BASE", service.base());
  const fs::path seen = env.state / "seen";
  const fs::path log = env.state / "quelt" / "logs" / "update.log";

  service.publish(script_writing(seen, "echo out; echo err >&2\n"));
  auto ran = update_run_logged();
  ASSERT_TRUE(ran) << ran.message();
  EXPECT_FALSE(update_running());
  EXPECT_EQ(lines_of(seen).size(), 4u);
  EXPECT_EQ(read_file(log).bytes, "out\nerr\n");

  service.publish("echo again; exit 2\n");
  auto failed = update_run_logged();
  EXPECT_EQ(failed.ok() ? "" : failed.message(), "the update didn't finish; see update.log in Quelt's logs");
  EXPECT_EQ(read_file(log).bytes, "again\n");

  fs::remove(seen);
  service.publish(script_writing(seen), "0.20.0");
  auto old = update_run_logged();
  const std::string why = R"(the update service offers "0.20.0", which isn't newer than this version (0.21.0))";
  EXPECT_EQ(old.ok() ? "" : old.message(), why);
  EXPECT_EQ(read_file(log).bytes, why + "\n");
  EXPECT_FALSE(fs::exists(seen));
  EXPECT_FALSE(update_running());
}

TEST(UpdateInstall, BackgroundOneAtATimeInItsOwnSessionLoggingFromEmpty) {
  UpdateEnv env;
  testing::UpdateService service;
  ScopedEnv base("QUELT_BASE", service.base());
  const fs::path seen = env.state / "seen";
  const fs::path release = env.state / "release";
  service.publish(script_writing(seen,
                                 "echo first out; echo first err >&2\n"
                                 "while [ ! -e '" +
                                     release.string() +
                                     "' ]; do sleep 0.05; done\n"
                                     "exit 1\n"));

  ASSERT_TRUE(update_start_background());
  EXPECT_TRUE(update_running());
  auto second = update_start_background();
  EXPECT_EQ(second.ok() ? "" : second.message(), "An update is already running.");
  ASSERT_TRUE(wait_for([&] { return lines_of(seen).size() == 4; }));
  EXPECT_NE(lines_of(seen)[3], std::to_string(::getsid(0)));  // a session of its own
  std::ofstream(release) << "";
  ASSERT_TRUE(wait_for([] { return !update_running(); }));
  const fs::path log = env.state / "quelt" / "logs" / "update.log";
  EXPECT_EQ(update_log_path(), log);
  auto first = read_file(log);
  ASSERT_TRUE(first.bytes);
  EXPECT_NE(first.bytes->find("first out\n"), std::string::npos) << *first.bytes;
  EXPECT_NE(first.bytes->find("first err\n"), std::string::npos) << *first.bytes;

  // Once it ended another may start, and the log starts over.
  service.publish("echo second\n");
  ASSERT_TRUE(update_start_background());
  ASSERT_TRUE(wait_for([] { return !update_running(); }));
  EXPECT_EQ(read_file(log).bytes, "second\n");

  // A script that doesn't check, or an older release, leaves its reason in
  // the log and runs nothing.
  service.put("install.sh", script_writing(seen));
  fs::remove(seen);
  ASSERT_TRUE(update_start_background());
  ASSERT_TRUE(wait_for([] { return !update_running(); }));
  EXPECT_EQ(read_file(log).bytes, "the install script doesn't match the update manifest\n");
  service.publish(script_writing(seen), "0.20.0");
  ASSERT_TRUE(update_start_background());
  ASSERT_TRUE(wait_for([] { return !update_running(); }));
  EXPECT_EQ(read_file(log).bytes,
            "the update service offers \"0.20.0\", which isn't newer than this version (0.21.0)\n");
  EXPECT_FALSE(fs::exists(seen));
}

}  // namespace
}  // namespace quelt::update
