// `quelt service` against fake systemctl and pkexec on PATH and folders of
// the test's own in place of /etc/systemd/system and /opt/quelt/service.
#include "secure/install.h"

#include "secure/service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "paths/paths.h"
#include "paths/program_library.h"
#include "testing/dbus_mock.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {
namespace fs = std::filesystem;

void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

// Rules kept in memory, read back as firewalld's listing would give them.
struct FakeFirewall : FirewallBackend {
  std::map<std::string, FirewallScope>* rules;
  explicit FakeFirewall(std::map<std::string, FirewallScope>* r) : rules(r) {}
  bool managed() override { return true; }
  bool inbound_dropped() override { return false; }
  Result<std::vector<FirewallRule>> list() override {
    std::vector<FirewallRule> out;
    for (const auto& [program, scope] : *rules) {
      FirewallRule r;
      r.program = program;
      r.name = "Quelt";
      r.remote = scope == FirewallScope::Any ? "any" : std::string(kTailnetRanges[0]) + "," + kTailnetRanges[1];
      out.push_back(r);
    }
    return out;
  }
  void add(const fs::path& p, FirewallScope scope) override { (*rules)[p.string()] = scope; }
  void change(const fs::path& p, FirewallScope scope) override { (*rules)[p.string()] = scope; }
  void remove(const fs::path& p) override { rules->erase(p.string()); }
  FirewallPorts ports() const override { return {}; }
};

struct Rig {
  testing::TempDir tmp;
  fs::path bin = tmp.path() / "bin";
  fs::path calls = tmp.path() / "calls";
  fs::path show = tmp.path() / "show";
  fs::path program = tmp.path() / "build" / "quelt-host";
  std::optional<testing::ScopedEnv> path, units, service, machine, machine_logs, config, signin;
  // The data and log folders follow HOME, whatever the caller's are.
  testing::ScopedEnv data_home{"XDG_DATA_HOME", std::nullopt}, state_home{"XDG_STATE_HOME", std::nullopt},
      local_appdata{"LOCALAPPDATA", std::nullopt};
  std::string printed;
  std::map<std::string, FirewallScope> rules;
  Rig() {
    fs::create_directories(bin);
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/true", program);
    // A build tree's layout, beside its cache: the program isn't installed.
    std::ofstream(tmp.path() / "CMakeCache.txt") << "";
    // The program's roles are in its library, above its folder.
    fs::create_directories(program_library_path(kHostLibrary, program).parent_path());
    std::ofstream(program_library_path(kHostLibrary, program)) << "the host's library";
    // systemctl: every call logged; `show` prints the file the test set, `start` exits as told.
    write_script(bin / "systemctl", "echo \"systemctl $*\" >> " + calls.string() + "\ncase \"$1\" in\n  show) cat " +
                                        show.string() +
                                        " 2>/dev/null || exit 1 ;;\n  start) exit ${FAKE_START_RC:-0} ;;\nesac\n");
    write_script(bin / "useradd", "echo \"useradd $*\" >> " + (tmp.path() / "useradd").string() + "\n");
    write_script(bin / "pkexec", "echo \"pkexec $*\" >> " + calls.string() + "\nexit ${FAKE_PKEXEC_RC:-0}\n");
    path.emplace("PATH", bin.string() + ":/usr/bin:/bin");
    units.emplace("QUELT_SYSTEMD_DIR", (tmp.path() / "etc" / "systemd" / "system").string());
    service.emplace("QUELT_SERVICE_DIR", (tmp.path() / "opt" / "quelt" / "service").string());
    machine.emplace("QUELT_MACHINE_DIR", (tmp.path() / "etc" / "quelt").string());
    machine_logs.emplace("QUELT_MACHINE_LOG_DIR", (tmp.path() / "var" / "log").string());
    config.emplace("QUELT_CONFIG_DIR", (tmp.path() / "config").string());
    signin.emplace("QUELT_SIGNIN_DIR", (tmp.path() / "var" / "lib" / "quelt" / "signin").string());
  }
  Result<void> run(const std::string& action, bool remove_rule = false,
                   std::optional<std::string> scope = std::nullopt) {
    printed.clear();
    return secure_service_command(
        action, remove_rule, scope, program, [this](std::string_view s) { printed += s; },
        [this] { return std::make_unique<FakeFirewall>(&rules); });
  }
  std::string take_calls() {
    std::string c = testing::slurp(calls);
    fs::remove(calls);
    return c;
  }
  std::vector<std::string> old_copies() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(secure_program_dir()))
      if (e.path().string().ends_with(".old")) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST(SecureInstall, StatusFromSystemctl) {
  Rig rig;
  struct Case {
    std::optional<std::string> show;
    const char* want;
  } cases[] = {
      {std::nullopt,
       "The Quelt sign-in screen service isn't installed. Install it (lets viewers see and use\nthe sign-in screen, "
       "after a restart too) with:\n  quelt service install\n"},
      {"LoadState=not-found\nActiveState=inactive\n", "The Quelt sign-in screen service isn't installed."},
      {"LoadState=loaded\nActiveState=inactive\n", "The Quelt sign-in screen service is installed but not running.\n"},
      {"LoadState=loaded\nActiveState=activating\n",
       "The Quelt sign-in screen service is installed but not running.\n"},
      {"LoadState=loaded\nActiveState=active\n", "The Quelt sign-in screen service is installed and running.\n"},
  };
  for (const Case& c : cases) {
    fs::remove(rig.show);
    if (c.show) std::ofstream(rig.show) << *c.show;
    ASSERT_TRUE(rig.run("status"));
    EXPECT_TRUE(rig.printed.starts_with(c.want)) << rig.printed;
  }
  EXPECT_EQ(rig.take_calls().find("systemctl show --property=LoadState,ActiveState quelt-secure-desktop.service"), 0u);
}

TEST(SecureInstall, InstallUpdateAndUninstall) {
  ASSERT_EQ(::geteuid(), 0u) << "changes are made as root";
  Rig rig;
  ASSERT_TRUE(rig.run("install"));
  EXPECT_EQ(rig.printed,
            "No firewall scope was given, so the sign-in screen's rule was left unchanged.\n"
            "Not on the sign-in screen after a restart (no account quelt-signin).\n"
            "Installed and started the Quelt sign-in screen service.\n");
  EXPECT_EQ(testing::slurp(rig.tmp.path() / "useradd"),
            "useradd --system --home-dir " + signin_config_dir().string() +
                " --no-create-home --shell /usr/sbin/nologin quelt-signin\n");
  EXPECT_TRUE(rig.rules.empty());
  EXPECT_EQ(rig.take_calls(),
            "systemctl daemon-reload\nsystemctl enable quelt-secure-desktop.service\n"
            "systemctl start quelt-secure-desktop.service\n");
  const fs::path copy = secure_program_dir() / "quelt-host";
  const fs::path unit = secure_unit_dir() / kSecureUnitName;
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::stat(unit.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(testing::slurp(unit), secure_service_unit(copy));
  EXPECT_NE(testing::slurp(unit).find("ExecStart=\"" + copy.string() + "\" --quelt-service\n"), std::string::npos);
  EXPECT_EQ(testing::slurp(program_library_path(kHostLibrary, copy)), "the host's library");
  EXPECT_TRUE(rig.old_copies().empty());

  // Again: the service is updated and the previous copy kept aside, once.
  // The scope given is applied to the copy and saved; the next install reuses it.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(rig.run("install", false, round == 0 ? std::optional<std::string>("tailscale") : std::nullopt));
    EXPECT_EQ(rig.printed,
              "Not on the sign-in screen after a restart (no account quelt-signin).\n"
              "Updated and restarted the Quelt sign-in screen service.\n");
    EXPECT_EQ(rig.rules, (std::map<std::string, FirewallScope>{{copy.string(), FirewallScope::Tailscale}}));
    EXPECT_EQ(firewall_scope_load(), "tailscale");
    EXPECT_EQ(rig.take_calls(),
              "systemctl daemon-reload\nsystemctl enable quelt-secure-desktop.service\n"
              "systemctl restart quelt-secure-desktop.service\n");
    EXPECT_EQ(rig.old_copies(), std::vector<std::string>{"quelt-host." + std::to_string(::getpid()) + ".old"});
  }

  rig.rules[rig.program.string()] = FirewallScope::Any;  // the installed program's own rule
  fs::create_directories(signin_config_dir() / "certs");
  ASSERT_TRUE(rig.run("uninstall"));
  EXPECT_FALSE(fs::exists(signin_config_dir()));
  EXPECT_EQ(rig.printed, "Removed the Quelt sign-in screen service.\n");
  EXPECT_EQ(rig.rules, (std::map<std::string, FirewallScope>{{rig.program.string(), FirewallScope::Any}}));
  EXPECT_EQ(firewall_scope_load(), "tailscale");
  EXPECT_EQ(rig.take_calls(),
            "systemctl disable --now --no-block quelt-secure-desktop.service\nsystemctl daemon-reload\n");
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_TRUE(fs::exists(copy));  // the copy stays: a service still running uses it

  // A machine-wide install's full uninstall also takes its own rule and the saved scope.
  ASSERT_TRUE(rig.run("uninstall", true));
  EXPECT_EQ(rig.printed, "The Quelt sign-in screen service isn't installed.\n");
  EXPECT_EQ(rig.take_calls(), "");
  EXPECT_TRUE(rig.rules.empty());
  EXPECT_EQ(firewall_scope_load(), std::nullopt);
}

TEST(SecureInstall, AStartThatFailsIsForTheNextBoot) {
  Rig rig;
  testing::ScopedEnv fail("FAKE_START_RC", "1");
  ASSERT_TRUE(rig.run("install", false, "any"));
  EXPECT_TRUE(
      rig.printed.ends_with("Installed the Quelt sign-in screen service; it starts at the next sign-in or reboot.\n"));
}

TEST(SecureInstall, UnknownAction) {
  Rig rig;
  auto r = rig.run("frobnicate");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "unknown action frobnicate");
}

TEST(SecureInstall, TheUnitPassesSystemdsCheck) {
  Rig rig;
  testing::ScopedEnv real_path("PATH", "/usr/bin:/bin");
  const fs::path unit = rig.tmp.path() / kSecureUnitName;
  std::ofstream(unit) << secure_service_unit(rig.program);
  auto r = testing::run_plain({"/usr/bin/systemd-analyze", "verify", unit.string()});
  EXPECT_TRUE(r.success()) << r.out;
}

// Without root the same command runs again through pkexec, and its outcome is ours.
TEST(SecureInstall, WithoutRootItAsksPkexec) {
  Rig rig;
  ::chmod(rig.tmp.path().c_str(), 0755);
  ::chmod(rig.bin.c_str(), 0755);
  ::chmod(rig.calls.parent_path().c_str(), 0777);
  struct Case {
    const char* action;
    bool remove_rule;
    const char* rc;
    bool ok;
    std::string call;
  } cases[] = {
      {"uninstall", true, "0", true, "pkexec " + rig.program.string() + " service uninstall --remove-host-rule\n"},
      // Without settings.json the saved listen address is the default one: any.
      {"install", false, "126", false, "pkexec " + rig.program.string() + " service install --firewall-scope any\n"},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv rc("FAKE_PKEXEC_RC", c.rc);
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(1234) != 0 || ::setuid(1234) != 0) ::_exit(100);
      auto r = rig.run(c.action, c.remove_rule);
      if (r) ::_exit(0);
      ::_exit(r.message() == "administrator approval was declined" ? 1 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.ok ? 0 : 1) << c.action;
    EXPECT_EQ(rig.take_calls(), c.call);
  }
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

// What `uninstall_everything` tells, run as `uid` (a child for another uid).
std::string everything(Rig& rig, uid_t uid, bool machine_install) {
  const fs::path told = rig.tmp.path() / "told";
  fs::remove(told);
  auto run = [&] {
    std::string err;
    auto done = uninstall_everything({rig.program, machine_install,
                                      [&rig] { return std::make_unique<FakeFirewall>(&rig.rules); },
                                      [&](std::string_view s) { err += s; }});
    if (!done) err += "failed: " + done.message();
    std::ofstream(told) << err;
  };
  if (uid == 0) {
    run();
  } else {
    ::chmod(rig.tmp.path().c_str(), 0777);
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(100);
      run();
      ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
  }
  return testing::slurp(told);
}

TEST(SecureInstall, UninstallEverythingAsRoot) {
  Rig rig;
  ASSERT_TRUE(rig.run("install", false, "any"));
  std::ofstream(rig.show) << "LoadState=loaded\nActiveState=active\n";
  rig.rules[rig.program.string()] = FirewallScope::Any;
  rig.take_calls();
  EXPECT_EQ(everything(rig, 0, false), "");
  EXPECT_FALSE(fs::exists(secure_unit_dir() / kSecureUnitName));
  EXPECT_TRUE(rig.rules.empty());
  EXPECT_EQ(firewall_scope_load(), std::nullopt);

  // Nothing of root's is left but a saved scope: it goes, unless a machine-wide install owns it.
  fs::remove(rig.show);
  ASSERT_TRUE(firewall_scope_save(FirewallScope::Loopback));
  EXPECT_EQ(everything(rig, 0, true), "");
  EXPECT_EQ(firewall_scope_load(), "loopback");
  EXPECT_EQ(everything(rig, 0, false), "");
  EXPECT_EQ(firewall_scope_load(), std::nullopt);
}

// A per-user install's own files go; the user's other programs, the settings
// and a copy run from elsewhere stay.
TEST(SecureInstall, UninstallEverythingRemovesAPerUserInstallsFiles) {
  Rig rig;
  const fs::path home = rig.tmp.path() / "home";
  testing::ScopedEnv home_env("HOME", home.string());
  const fs::path bin = home / ".local" / "bin";
  const std::vector<fs::path> ours = {
      bin / "quelt",
      bin / "quelt-host",
      bin / "queltw",
      home / ".local" / "lib" / "quelt" / std::string(kHostLibrary),
      home / ".local" / "share" / "quelt" / "web" / "index.html",
      home / ".local" / "share" / "quelt" / "agent",
      home / ".local" / "share" / "applications" / "quelt.desktop",
      home / ".local" / "share" / "icons" / "hicolor" / "512x512" / "apps" / "quelt.png",
      home / ".local" / "state" / "quelt" / "logs" / "host.log"};
  const std::vector<fs::path> theirs = {bin / "other-program", home / ".local" / "share" / "other" / "f",
                                        home / ".local" / "lib" / "other.so",
                                        home / ".config" / "quelt" / "settings.json"};
  for (const auto& list : {ours, theirs}) {
    for (const fs::path& f : list) {
      fs::create_directories(f.parent_path());
      std::ofstream(f) << "x";
    }
  }
  std::ofstream(home / ".local" / "share" / "quelt" / "installed-files")
      << "bin/quelt\nbin/quelt-host\nbin/queltw\nlib/quelt/" << kHostLibrary
      << "\nshare/quelt/web/index.html\nshare/quelt/installed-files\n";
  // Run from a build folder: nothing of the install is touched.
  EXPECT_TRUE(user_install_leftovers(rig.program).empty());
  EXPECT_EQ(everything(rig, 0, false), "");
  for (const fs::path& f : ours) EXPECT_TRUE(fs::exists(f)) << f;

  rig.program = bin / "quelt";
  EXPECT_EQ(everything(rig, 0, false), "");
  for (const fs::path& f : ours) EXPECT_FALSE(fs::exists(f)) << f;
  for (const fs::path& f : theirs) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::is_directory(bin));
  EXPECT_FALSE(fs::exists(home / ".local" / "share" / "quelt"));
  EXPECT_FALSE(fs::exists(home / ".local" / "lib" / "quelt"));
  EXPECT_FALSE(fs::exists(home / ".local" / "state" / "quelt"));
}

// An install into any prefix goes by the list it wrote; a line of the list
// that leaves the prefix removes nothing outside it.
TEST(SecureInstall, UninstallEverythingFollowsTheInstallsList) {
  Rig rig;
  testing::ScopedEnv home_env("HOME", (rig.tmp.path() / "home").string());
  const fs::path prefix = rig.tmp.path() / "prefix";
  const fs::path outside = rig.tmp.path() / "outside";
  for (const char* f : {"bin/quelt", "bin/quelt-host", "bin/queltw", "lib/quelt/libquelt-host.so",
                        "share/quelt/web/index.html", "share/man/man1/quelt.1", "share/man/man1/other.1"}) {
    fs::create_directories((prefix / f).parent_path());
    std::ofstream(prefix / f) << "x";
  }
  std::ofstream(outside) << "not ours";
  const fs::path list = prefix / "share" / "quelt" / "installed-files";
  std::ofstream(list) << "bin/quelt\nbin/quelt-host\nbin/queltw\nlib/quelt/libquelt-host.so\nshare/man/man1/quelt.1\n"
                         "share/quelt/web/index.html\nshare/quelt/installed-files\n../outside\n"
                      << outside.string() << "\n";
  rig.program = prefix / "bin" / "quelt";
  EXPECT_EQ(everything(rig, 0, false), list.string() + " names ../outside, outside " + prefix.string() +
                                           ": left as it is.\n" + list.string() + " names " + outside.string() +
                                           ", outside " + prefix.string() + ": left as it is.\n");
  for (const char* f :
       {"bin/quelt", "bin/quelt-host", "bin/queltw", "lib/quelt", "share/quelt", "share/man/man1/quelt.1"})
    EXPECT_FALSE(fs::exists(prefix / f)) << f;
  EXPECT_TRUE(fs::exists(prefix / "share" / "man" / "man1" / "other.1"));
  EXPECT_TRUE(fs::exists(outside));
}

// A list damaged or written by hand, and a data folder that is the home
// itself, remove nothing but Quelt's own files: folders named in the list
// and whatever else Quelt's folders hold stay, and are said.
TEST(SecureInstall, UninstallEverythingRemovesOnlyQueltsOwnFilesByName) {
  Rig rig;
  const fs::path home = rig.tmp.path() / "home";
  testing::ScopedEnv home_env("HOME", home.string());
  testing::ScopedEnv data_env("XDG_DATA_HOME", home.string());
  const fs::path prefix = home / ".local";
  const std::vector<std::string> ours = {"bin/quelt", "bin/queltw", "lib/quelt/libquelt-host.so",
                                         "share/quelt/web/index.html"};
  const std::vector<fs::path> theirs = {prefix / "bin" / "other-program", prefix / "share" / "man" / "man1" / "x.1",
                                        prefix / "lib" / "quelt" / "notes.txt", home / "quelt" / "clone" / "README",
                                        home / "quelt" / "CMakeLists.txt"};
  for (const std::string& f : ours) {
    fs::create_directories((prefix / f).parent_path());
    std::ofstream(prefix / f) << "x";
  }
  for (const fs::path& f : theirs) {
    fs::create_directories(f.parent_path());
    std::ofstream(f) << "theirs";
  }
  // Quelt's own data in <data>/quelt: here the home's quelt folder.
  std::ofstream(home / "quelt" / "icon.png") << "x";
  std::ofstream(home / "quelt" / "agent") << "x";
  const fs::path list = prefix / "share" / "quelt" / "installed-files";
  std::ofstream(list) << "bin/quelt\nbin/queltw\nlib/quelt/libquelt-host.so\nshare/quelt/web/index.html\n"
                         "share/quelt/installed-files\nbin\nshare/man\n.\n";
  rig.program = prefix / "bin" / "quelt";
  const std::string told = everything(rig, 0, false);
  for (const std::string& f : ours) EXPECT_FALSE(fs::exists(prefix / f)) << f;
  for (const fs::path& f : theirs) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(home / "quelt" / "icon.png"));
  EXPECT_FALSE(fs::exists(home / "quelt" / "agent"));
  EXPECT_FALSE(fs::exists(prefix / "share" / "quelt")) << "emptied, so gone";
  for (const char* line :
       {" names bin, which is no file: left as it is.", " names share/man, which is no file", " names ., outside "}) {
    EXPECT_NE(told.find(list.string() + line), std::string::npos) << told;
  }
  EXPECT_NE(told.find((prefix / "lib" / "quelt").string() + " stays: it holds files that aren't Quelt's."),
            std::string::npos)
      << told;
  EXPECT_NE(told.find((home / "quelt").string() + " stays: it holds files that aren't Quelt's."), std::string::npos)
      << told;
}

// A prefix the user can't change (an install made as root) is refused
// before anything is undone, with what to run.
TEST(SecureInstall, UninstallEverythingChecksThePrefixFirst) {
  Rig rig;
  const fs::path prefix = rig.tmp.path() / "prefix";
  for (const char* f : {"bin/quelt", "lib/quelt/libquelt-host.so"}) {
    fs::create_directories((prefix / f).parent_path());
    std::ofstream(prefix / f) << "x";
  }
  rig.program = prefix / "bin" / "quelt";
  EXPECT_TRUE(uninstall_everything_check(rig.program));
  for (const fs::path& p : {rig.tmp.path(), prefix, prefix / "bin", prefix / "lib", prefix / "lib" / "quelt"})
    ::chmod(p.c_str(), 0755);
  const fs::path told = rig.tmp.path() / "told";
  ::chmod(rig.tmp.path().c_str(), 0777);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(1234) != 0 || ::setuid(1234) != 0) ::_exit(100);
    auto checked = uninstall_everything_check(rig.program);
    std::ofstream(told) << (checked ? "ok" : checked.message());
    ::_exit(0);
  }
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(testing::slurp(told),
            prefix.string() + " belongs to root: run `sudo " + rig.program.string() + " uninstall --everything`");
  EXPECT_TRUE(fs::exists(prefix / "bin" / "quelt"));
}

// Without an absolute home only the prefix's files go, whatever folder the
// command runs in, and it says what stayed.
TEST(SecureInstall, UninstallEverythingWithoutAHomeKeepsToThePrefix) {
  Rig rig;
  const fs::path prefix = rig.tmp.path() / "prefix";
  for (const char* f : {"bin/quelt", "lib/quelt/libquelt-host.so", "share/quelt/web/index.html"}) {
    fs::create_directories((prefix / f).parent_path());
    std::ofstream(prefix / f) << "x";
  }
  std::ofstream(prefix / "share" / "quelt" / "installed-files")
      << "bin/quelt\nlib/quelt/libquelt-host.so\nshare/quelt/web/index.html\nshare/quelt/installed-files\n";
  rig.program = prefix / "bin" / "quelt";
  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>(".")}) {
    testing::ScopedEnv home_env("HOME", home);
    for (const fs::path& p : user_install_leftovers(rig.program)) {
      EXPECT_TRUE(p.string().starts_with(prefix.string() + "/")) << p;
    }
    const auto kept = user_install_kept(rig.program);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].starts_with("HOME isn't an absolute path, so only the program's own files were removed."))
        << kept[0];
  }
  testing::ScopedEnv home_env("HOME", ".");
  EXPECT_EQ(everything(rig, 0, false),
            "HOME isn't an absolute path, so only the program's own files were removed. Its data, logs and menu "
            "entry under your home folder stay: delete ~/.local/share/quelt, ~/.local/state/quelt and "
            "~/.local/share/applications/quelt.desktop by hand.\n");
  EXPECT_FALSE(fs::exists(prefix / "bin" / "quelt"));
  EXPECT_FALSE(fs::exists(prefix / "share" / "quelt"));
}

TEST(SecureInstall, UninstallEverythingWithoutRoot) {
  Rig rig;
  testing::ScopedEnv declined("FAKE_PKEXEC_RC", "126");
  std::ofstream(rig.show) << "LoadState=loaded\nActiveState=inactive\n";
  EXPECT_EQ(everything(rig, 1234, false),
            "The sign-in screen service, firewall rule, and saved firewall scope weren't removed (administrator "
            "approval was declined). Remove the service later with: quelt service uninstall\n");
  EXPECT_EQ(rig.take_calls().find("pkexec " + rig.program.string() + " service uninstall --remove-host-rule\n"),
            std::string("systemctl show --property=LoadState,ActiveState quelt-secure-desktop.service\n").size());
  EXPECT_EQ(everything(rig, 1234, true),
            "The sign-in screen service and firewall rule weren't removed (administrator approval was declined). "
            "Remove the service later with: quelt service uninstall\n");

  fs::remove(rig.show);
  EXPECT_EQ(everything(rig, 1234, false), "");
  ASSERT_TRUE(firewall_scope_save(FirewallScope::Tailscale));
  ::chmod(secure_unit_dir().parent_path().parent_path().c_str(), 0755);
  EXPECT_EQ(everything(rig, 1234, false), "The saved firewall scope wasn't removed. That needs administrator.\n");
  EXPECT_EQ(everything(rig, 1234, true), "");
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

TEST(SecureInstall, TheSignInFolderIsTheSignInAccountsFromTheStart) {
  ASSERT_EQ(::geteuid(), 0u);
  testing::TempDir tmp;
  const fs::path config = tmp.path() / "config", signin = tmp.path() / "signin";
  constexpr uid_t kUser = 1234, kSignin = 990;
  EXPECT_EQ(signin_folder_prepare(config, kUser, signin, kSignin, kSignin).message(),
            "no token in " + config.string() + " yet: run quelt setup first");
  fs::create_directories(config / "certs");
  std::ofstream(config / "token") << "secret";
  std::ofstream(config / "settings.json") << "{}";
  std::ofstream(config / "certs" / "host.crt") << "crt";
  std::ofstream(config / "certs" / "planted") << "root's";  // stays root's: not copied
  fs::create_symlink("/etc/hostname", config / "acl.json");
  for (const char* p : {"", "/token", "/settings.json", "/certs", "/certs/host.crt"})
    ASSERT_EQ(::lchown((config.string() + p).c_str(), kUser, kUser), 0) << p;
  ASSERT_EQ(::lchown((config / "acl.json").c_str(), kUser, kUser), 0);

  // A link where the folder goes is refused, and what it points at is left alone.
  fs::create_directories(tmp.path() / "target");
  fs::create_directory_symlink(tmp.path() / "target", signin);
  EXPECT_FALSE(signin_folder_prepare(config, kUser, signin, kSignin, kSignin));
  fs::remove(signin);
  fs::create_directories(signin / "old");  // an earlier install's: replaced whole
  ASSERT_TRUE(signin_folder_prepare(config, kUser, signin, kSignin, kSignin));

  struct stat st {};
  ASSERT_EQ(::lstat(signin.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, kSignin);
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(signin)) {
    names.push_back(fs::relative(e.path(), signin).string());
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kSignin) << e.path();
    EXPECT_EQ(st.st_mode & 07777, fs::is_directory(e.path()) ? 0700u : 0600u) << e.path();
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"certs", "certs/host.crt", "settings.json", "token"}));
  EXPECT_EQ(testing::slurp(signin / "token"), "secret");
  EXPECT_TRUE(fs::is_empty(tmp.path() / "target"));
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

// The copy's web client lies where its sign-in host looks for it; links in
// the install's web folder aren't followed, and uninstall takes it away.
TEST(SecureInstall, TheWebClientGoesBesideTheCopy) {
  ASSERT_EQ(::geteuid(), 0u);
  Rig rig;
  const fs::path install = rig.tmp.path() / "install";
  rig.program = install / "bin" / "quelt-host";
  fs::create_directories(rig.program.parent_path());
  fs::copy_file("/bin/true", rig.program);
  // Installed as the install lays it out: the host's library beside `bin/`.
  fs::create_directories(install / "lib" / "quelt");
  std::ofstream(install / "lib" / "quelt" / "libquelt-host.so") << "";
  const fs::path web = install / "share" / "quelt" / "web";
  fs::create_directories(web / "js");
  std::ofstream(web / "index.html") << "<html>";
  std::ofstream(web / "js" / "app.js") << "app";
  fs::create_symlink("/etc/hostname", web / "planted");
  const fs::path copied = secure_program_dir().parent_path() / "share" / "quelt" / "web";
  fs::create_directories(copied / "stale");  // an earlier install's: replaced whole

  const mode_t umask_was = ::umask(077);  // the copies' modes don't depend on it
  auto done = rig.run("install", false, "any");
  ::umask(umask_was);
  ASSERT_TRUE(done) << done.message();
  EXPECT_TRUE(rig.printed.ends_with("Installed and started the Quelt sign-in screen service.\n")) << rig.printed;
  EXPECT_EQ(installed_web_dir(secure_program_dir() / "quelt-host"), copied);
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(copied)) {
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    names.push_back(fs::relative(e.path(), copied).string());
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0755u : 0644u) << e.path();
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"index.html", "js", "js/app.js"}));
  EXPECT_EQ(testing::slurp(copied / "js" / "app.js"), "app");
  for (const fs::path& dir : {secure_program_dir(), secure_program_dir().parent_path() / "share" / "quelt"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
  }

  ASSERT_TRUE(rig.run("uninstall"));
  EXPECT_FALSE(fs::exists(secure_program_dir().parent_path() / "share"));
  EXPECT_TRUE(fs::exists(secure_program_dir() / "quelt-host"));
  EXPECT_TRUE(fs::exists(web / "index.html"));
}

// A machine-wide install's program runs the service where it lies: nothing
// is copied, its rule is the sign-in screen's, and uninstall leaves it alone.
TEST(SecureInstall, AMachineWideInstallsProgramRunsInPlace) {
  ASSERT_EQ(::geteuid(), 0u);
  Rig rig;
  const fs::path machine = rig.tmp.path() / "machine";
  const fs::path program = machine / "bin" / "quelt-host";
  fs::create_directories(machine / "bin");
  fs::copy_file("/bin/true", program);
  fs::copy_file("/bin/true", machine / "bin" / "queltw");
  fs::create_directories(machine_config_dir());
  std::ofstream(machine_config_dir() / "install-dir") << machine.string() << "\n";
  fs::create_directories(secure_program_dir().parent_path() / "share" / "quelt" / "web");  // not this install's

  ASSERT_TRUE(rig.run("install", false, "tailscale"));
  EXPECT_TRUE(rig.printed.ends_with("Installed and started the Quelt sign-in screen service.\n")) << rig.printed;
  EXPECT_EQ(testing::slurp(secure_unit_dir() / kSecureUnitName), secure_service_unit(program));
  EXPECT_FALSE(fs::exists(secure_program_dir() / "quelt-host"));
  EXPECT_EQ(rig.rules, (std::map<std::string, FirewallScope>{{program.string(), FirewallScope::Tailscale}}));

  ASSERT_TRUE(rig.run("uninstall"));
  EXPECT_EQ(rig.printed, "Removed the Quelt sign-in screen service.\n");
  EXPECT_EQ(rig.rules.count(program.string()), 1u);
  EXPECT_TRUE(fs::exists(secure_program_dir().parent_path() / "share" / "quelt" / "web"));
  EXPECT_TRUE(fs::exists(program));
}

}  // namespace
}  // namespace quelt
