// `quelt service` and `quelt uninstall --everything` as the built program
// runs them on the machine's own folders: /etc, /opt, /var and /run are
// overlays whose changes land in a tmpfs of the test's, inside a mount
// namespace only this test's thread and its children see. systemctl,
// pkexec, firewall-cmd and nft are stand-ins on PATH; useradd is the real
// one, so the sign-in account exists inside the overlays only.
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "testing/dbus_mock.h"
#include "testing/netns.h"
#include "testing/temp_dir.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"
#include "tests/viewer/desktop_host.h"

namespace quelt {
namespace {
namespace fs = std::filesystem;

constexpr const char* kUnit = "/etc/systemd/system/quelt-secure-desktop.service";
constexpr const char* kServiceDir = "/opt/quelt/service";
constexpr const char* kWebCopy = "/opt/quelt/share/quelt/web";
constexpr const char* kSignin = "/var/lib/quelt/signin";
constexpr const char* kNotInstalled =
    "The Quelt sign-in screen service isn't installed. Install it (lets viewers see and use\nthe sign-in screen, "
    "after a restart too) with:\n  quelt service install\n";

// The calling thread in a mount namespace of its own with the overlays; the
// destructor takes it back to the machine's, and the overlays end with the
// last process inside.
class Overlays {
 public:
  explicit Overlays(const fs::path& scratch) {
    machine_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (machine_ < 0 || ::unshare(CLONE_NEWNS) != 0) {
      error_ = "unshare(CLONE_NEWNS) failed";
      return;
    }
    entered_ = true;
    // Nothing mounted below propagates back to the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      error_ = "making / private failed";
      return;
    }
    fs::create_directories(scratch);
    if (::mount("tmpfs", scratch.c_str(), "tmpfs", 0, "mode=0700") != 0) {
      error_ = "tmpfs on " + scratch.string() + " failed";
      return;
    }
    for (const char* dir : {"/etc", "/opt", "/var", "/run"}) {
      const fs::path upper = scratch / (std::string(dir + 1) + "-upper");
      const fs::path work = scratch / (std::string(dir + 1) + "-work");
      fs::create_directories(upper);
      fs::create_directories(work);
      const std::string options =
          "lowerdir=" + std::string(dir) + ",upperdir=" + upper.string() + ",workdir=" + work.string();
      if (::mount("overlay", dir, "overlay", 0, options.c_str()) != 0) {
        error_ = std::string("overlay on ") + dir + " failed: " + std::strerror(errno);
        return;
      }
    }
  }
  ~Overlays() {
    if (entered_) ::setns(machine_, CLONE_NEWNS);
    if (machine_ >= 0) ::close(machine_);
  }
  Overlays(const Overlays&) = delete;
  Overlays& operator=(const Overlays&) = delete;
  const std::string& error() const { return error_; }

 private:
  int machine_ = -1;
  bool entered_ = false;
  std::string error_;
};

void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

// Where the machine stands on what the commands change, to show that none
// of it leaked out of the overlays.
std::string machine_state() {
  std::string out = ::getpwnam("quelt-signin") != nullptr ? "account " : "no account ";
  std::error_code ec;
  for (const char* p : {kUnit, kServiceDir, kSignin, "/run/quelt-secure"}) out += fs::exists(p, ec) ? "+" : "-";
  return out;
}

struct Stat {
  mode_t mode = 0;
  uid_t uid = 0;
  bool regular = false;
};
std::optional<Stat> stat_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return Stat{static_cast<mode_t>(st.st_mode & 07777), st.st_uid, S_ISREG(st.st_mode)};
}

std::vector<std::string> old_copies() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kServiceDir, ec))
    if (e.path().string().ends_with(".old")) out.push_back(e.path().filename().string());
  return out;
}

class ServiceOnTheMachinesFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mount namespaces and overlays need root";
    before_ = machine_state();
    overlays_.emplace(tmp_.path() / "scratch");
    if (!overlays_->error().empty()) GTEST_SKIP() << "no overlays here: " << overlays_->error();
    ::chmod(tmp_.path().c_str(), 0755);
    fs::create_directories(fake_);
    write_script(fake_ / "systemctl", "echo \"systemctl $*\" >> " + calls_.string() + "\n[ \"$1\" = show ] && { cat " +
                                          show_.string() +
                                          " 2>/dev/null || printf 'LoadState=not-found\\nActiveState=inactive\\n'; }\n"
                                          "exit 0\n");
    write_script(fake_ / "pkexec", "echo \"pkexec $*\" >> " + calls_.string() + "\nexit 126\n");
    write_script(fake_ / "firewall-cmd", "[ \"$1\" = --state ] && echo 'not running'\nexit 252\n");
    write_script(fake_ / "nft", "exit 0\n");
    fs::create_directories(tmp_.path() / "calls-dir");
    ::chmod((tmp_.path() / "calls-dir").c_str(), 0777);
  }
  void TearDown() override {
    if (!overlays_ || !overlays_->error().empty()) return;
    overlays_.reset();
    EXPECT_EQ(machine_state(), before_) << "a change reached the machine";
  }

  // A program of the build's at `path` with a web client beside it, as an
  // install lays it out. A hard link when it can be: nothing here changes
  // the file's owner or modes.
  fs::path stage(const fs::path& path) {
    fs::create_directories(path.parent_path());
    const std::error_code ec = testing::place_host_program(path, testing::Placing::kLinkOrCopy);
    EXPECT_FALSE(ec) << ec.message();
    const fs::path web = path.parent_path().parent_path() / "share" / "quelt" / "web";
    fs::create_directories(web / "js");
    std::ofstream(web / "index.html") << "<html>";
    std::ofstream(web / "js" / "app.js") << "app";
    fs::create_symlink("/etc/hostname", web / "planted");
    return path;
  }

  testing::Outcome run(const fs::path& program, const std::vector<std::string>& args, const fs::path& home,
                       uid_t uid = 0) {
    const std::vector<std::string> env = {"PATH=" + fake_.string() + ":/usr/sbin:/usr/bin:/sbin:/bin",
                                          "HOME=" + home.string(),
                                          "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                          "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                          "XDG_STATE_HOME=" + (home / ".local/state").string(),
                                          "XDG_RUNTIME_DIR=" + (home / "run").string()};
    testing::Child c(args, env, program, [uid] {
      if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(100);
    });
    const int code = c.wait();
    return {code, c.out(), c.err()};
  }

  std::string take_calls() {
    std::string c = testing::slurp(calls_);
    fs::remove(calls_);
    return c;
  }
  void service_shows(const char* state) {
    if (state == nullptr) {
      fs::remove(show_);
    } else {
      std::ofstream(show_) << state;
    }
  }

  testing::TempDir tmp_;
  // The service's helpers log into the test's own folder, not root's home.
  std::string service_logs() const { return "XDG_STATE_HOME=" + (tmp_.path() / "state").string(); }
  fs::path fake_ = tmp_.path() / "fake";
  fs::path calls_ = tmp_.path() / "calls-dir" / "calls";
  fs::path show_ = tmp_.path() / "show";
  // Cleared so the program uses the real folders.
  testing::ScopedEnv no_units_{"QUELT_SYSTEMD_DIR", std::nullopt}, no_service_{"QUELT_SERVICE_DIR", std::nullopt},
      no_machine_{"QUELT_MACHINE_DIR", std::nullopt}, no_signin_{"QUELT_SIGNIN_DIR", std::nullopt},
      no_config_{"QUELT_CONFIG_DIR", std::nullopt}, no_logs_{"QUELT_MACHINE_LOG_DIR", std::nullopt};
  std::optional<Overlays> overlays_;
  std::string before_;
};

TEST_F(ServiceOnTheMachinesFolders, InstallStatusAndUninstall) {
  const fs::path home = tmp_.path() / "home";
  const fs::path program = stage(tmp_.path() / "install" / "bin" / "quelt-host");

  auto r = run(program, {"service", "status"}, home);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kNotInstalled);
  EXPECT_EQ(take_calls(), "systemctl show --property=LoadState,ActiveState quelt-secure-desktop.service\n");

  // Before the first setup: the service goes in, the sign-in screen waits for a token.
  r = run(program, {"service", "install"}, home);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "No firewall scope was given, so the sign-in screen's rule was left unchanged.\n"
            "Not on the sign-in screen after a restart (no token in " +
                (home / ".config" / "quelt").string() +
                " yet: run quelt setup first).\n"
                "Installed and started the Quelt sign-in screen service.\n");
  EXPECT_EQ(take_calls(),
            "systemctl daemon-reload\nsystemctl enable quelt-secure-desktop.service\n"
            "systemctl start quelt-secure-desktop.service\n");
  const fs::path copy = fs::path(kServiceDir) / "quelt-host";
  auto st = stat_of(copy);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->mode, 0755u);
  EXPECT_EQ(st->uid, 0u);
  EXPECT_EQ(fs::file_size(copy), fs::file_size(program));
  for (const char* dir : {"/opt/quelt", kServiceDir, "/opt/quelt/share/quelt", kWebCopy}) {
    st = stat_of(dir);
    ASSERT_TRUE(st) << dir;
    EXPECT_EQ(st->mode, 0755u) << dir;
  }
  EXPECT_EQ(testing::slurp(fs::path(kWebCopy) / "js" / "app.js"), "app");
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(kWebCopy) / "planted")));
  st = stat_of(kUnit);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->mode, 0644u);
  EXPECT_NE(testing::slurp(kUnit).find("\nExecStart=\"" + copy.string() + "\" --quelt-service\n"), std::string::npos);
  // Checked where it lies, its program there too.
  auto verify = testing::run_plain({"/usr/bin/systemd-analyze", "verify", kUnit});
  EXPECT_TRUE(verify.success()) << verify.out;
  const passwd* account = ::getpwnam("quelt-signin");
  ASSERT_NE(account, nullptr);
  EXPECT_NE(account->pw_uid, 0u);
  const uid_t signin_uid = account->pw_uid;
  EXPECT_TRUE(old_copies().empty());

  // After setup, with a scope: the sign-in folder is the account's, the previous copy set aside once.
  fs::create_directories(home / ".config" / "quelt" / "certs");
  std::ofstream(home / ".config" / "quelt" / "token") << "owner-token-0123456789";
  std::ofstream(home / ".config" / "quelt" / "settings.json") << "{}";
  std::ofstream(home / ".config" / "quelt" / "certs" / "host.crt") << "crt";
  service_shows("LoadState=loaded\nActiveState=active\n");
  std::vector<std::string> olds;
  for (int round = 0; round < 2; ++round) {
    r = run(program, {"service", "install", "--firewall-scope", "any"}, home);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Viewers can sign in to this computer after it restarts.\n"
              "Updated and restarted the Quelt sign-in screen service.\n");
    EXPECT_EQ(take_calls(),
              "systemctl daemon-reload\nsystemctl enable quelt-secure-desktop.service\n"
              "systemctl restart quelt-secure-desktop.service\n");
    auto now = old_copies();
    ASSERT_EQ(now.size(), 1u) << round;
    EXPECT_TRUE(std::find(olds.begin(), olds.end(), now[0]) == olds.end()) << "an earlier .old stayed";
    olds.push_back(now[0]);
  }
  EXPECT_EQ(testing::slurp("/etc/quelt/firewall-scope").substr(0, 3), "any");
  for (const fs::path& p : {fs::path(kSignin), fs::path(kSignin) / "certs"}) {
    st = stat_of(p);
    ASSERT_TRUE(st) << p;
    EXPECT_EQ(st->mode, 0700u) << p;
    EXPECT_EQ(st->uid, signin_uid) << p;
  }
  for (const char* item : {"token", "settings.json", "certs/host.crt"}) {
    st = stat_of(fs::path(kSignin) / item);
    ASSERT_TRUE(st && st->regular) << item;
    EXPECT_EQ(st->mode, 0600u) << item;
    EXPECT_EQ(st->uid, signin_uid) << item;
  }
  EXPECT_EQ(testing::slurp(fs::path(kSignin) / "token"), "owner-token-0123456789");

  r = run(program, {"service", "status"}, home);
  EXPECT_EQ(r.out, "The Quelt sign-in screen service is installed and running.\n");
  service_shows("LoadState=loaded\nActiveState=failed\n");
  r = run(program, {"service", "status"}, home);
  EXPECT_EQ(r.out, "The Quelt sign-in screen service is installed but not running.\n");
  take_calls();

  // Another user is sent through pkexec, and a refusal there is this run's failure.
  const fs::path other_home = tmp_.path() / "other";
  fs::create_directories(other_home);
  ::chown(other_home.c_str(), 1234, 1234);
  r = run(program, {"service", "uninstall"}, other_home, 1234);
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("administrator approval was declined"), std::string::npos) << r.err;
  EXPECT_EQ(take_calls(), "pkexec " + program.string() + " service uninstall\n");
  EXPECT_TRUE(fs::exists(kUnit));

  r = run(program, {"service", "uninstall"}, home);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Removed the Quelt sign-in screen service.\n");
  EXPECT_EQ(take_calls(), "systemctl disable --now --no-block quelt-secure-desktop.service\nsystemctl daemon-reload\n");
  EXPECT_FALSE(fs::exists(kUnit));
  EXPECT_FALSE(fs::exists(kSignin));
  EXPECT_FALSE(fs::exists("/opt/quelt/share"));
  EXPECT_TRUE(fs::exists(copy));  // a service still stopping runs from it

  service_shows(nullptr);
  r = run(program, {"service", "uninstall"}, home);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "The Quelt sign-in screen service isn't installed.\n");
  r = run(program, {"service", "status"}, home);
  EXPECT_EQ(r.out, kNotInstalled);
}

// A machine-wide install's program is the unit's where it lies; nothing is copied.
TEST_F(ServiceOnTheMachinesFolders, AMachineWideInstallRunsItsOwnProgram) {
  const fs::path home = tmp_.path() / "home";
  const fs::path machine = tmp_.path() / "machine";
  const fs::path installed = stage(machine / "bin" / "quelt-host");
  std::ofstream(machine / "bin" / "queltw") << "";
  fs::create_directories("/etc/quelt");
  std::ofstream("/etc/quelt/install-dir") << machine.string() << "\n";
  const fs::path program = stage(tmp_.path() / "elsewhere" / "bin" / "quelt-host");

  auto r = run(program, {"service", "install"}, home);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Installed and started the Quelt sign-in screen service.\n")) << r.out;
  EXPECT_NE(testing::slurp(kUnit).find("\nExecStart=\"" + installed.string() + "\" --quelt-service\n"),
            std::string::npos);
  auto verify = testing::run_plain({"/usr/bin/systemd-analyze", "verify", kUnit});
  EXPECT_TRUE(verify.success()) << verify.out;
  EXPECT_FALSE(fs::exists(kServiceDir));
  EXPECT_FALSE(fs::exists("/opt/quelt/share"));
}

// The full uninstall of a per-user install: root's part through the same
// uninstall, then the install's own files; its settings stay.
TEST_F(ServiceOnTheMachinesFolders, UninstallEverythingOfAPerUserInstall) {
  struct Case {
    uid_t uid;
    const char* told;  // on standard error
    bool service_left;
  } cases[] = {
      {0, "", false},
      {1234,
       "The sign-in screen service, firewall rule, and saved firewall scope weren't removed (administrator "
       "approval was declined). Remove the service later with: quelt service uninstall\n",
       true},
  };
  const fs::path root_program = stage(tmp_.path() / "root" / "bin" / "quelt-host");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    const fs::path home = tmp_.path() / ("home-" + std::to_string(c.uid));
    const fs::path program = stage(home / ".local" / "bin" / "quelt-host");
    std::ofstream(home / ".local" / "bin" / "queltw") << "";
    // The list every install writes of what it put down.
    std::ofstream(home / ".local" / "share" / "quelt" / "installed-files")
        << "bin/quelt-host\nbin/queltw\nlib/quelt/" << kHostLibrary
        << "\nshare/quelt/web/index.html\nshare/quelt/web/js/app.js\nshare/quelt/web/planted\n"
           "share/quelt/installed-files\n";
    fs::create_directories(home / ".config" / "quelt");
    std::ofstream(home / ".config" / "quelt" / "token") << "owner-token-0123456789";
    auto r = run(program, {"service", "install"}, home);
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(fs::exists(kUnit));
    service_shows("LoadState=loaded\nActiveState=active\n");
    // The user's folders, so that the user can empty them.
    const std::string owner = std::to_string(c.uid) + ":" + std::to_string(c.uid);
    testing::run_plain({"/usr/bin/find", home.string(), "-type", "d", "-exec", "chown", owner, "{}", "+"});
    take_calls();

    r = run(program, {"uninstall", "--everything"}, home, c.uid);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Quelt is removed. Its settings stay in " + (home / ".config" / "quelt").string() +
                         ", in case you install it again.\n");
    if (*c.told != '\0') {
      EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.find("weren't removed"), std::string::npos) << r.err;
    }
    EXPECT_EQ(fs::exists(kUnit), c.service_left);
    EXPECT_EQ(take_calls().find("pkexec " + program.string() + " service uninstall --remove-host-rule\n") !=
                  std::string::npos,
              c.uid != 0);
    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(home / ".local" / "bin" / "queltw"));
    EXPECT_FALSE(fs::exists(home / ".local" / "share" / "quelt"));
    EXPECT_TRUE(fs::exists(home / ".config" / "quelt" / "token"));
    service_shows(nullptr);
    if (c.service_left) run(root_program, {"service", "uninstall"}, tmp_.path() / "root");
  }
}

// The greeter's X server as a display manager starts it: its display and
// cookie file on its command line, the cookie in that file; a window of
// `rgb` covers it.
struct Greeter {
  fs::path auth;
  std::string display;
  std::optional<testing::Xvfb> x;
  std::optional<testing::XClient> client;
  Greeter(const fs::path& dir, uint32_t rgb) : auth(dir / "greeter.auth") {
    // A number nobody holds; another test may take the same one at once, so a few are tried.
    for (int number = 90, tries = 0; number < 200 && tries < 5; ++number) {
      if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      ++tries;
      display = ":" + std::to_string(number);
      fs::remove(auth);
      if (!testing::run_plain({"/usr/bin/xauth", "-f", auth.string(), "add", display, "MIT-MAGIC-COOKIE-1",
                               "0123456789abcdef0123456789abcdef"})
               .success())
        return;
      x.emplace("640x480x24", std::vector<std::string>{display, "-auth", auth.string()});
      if (x->ok() && x->display() == display) break;
      x.reset();
    }
    if (!x) return;
    testing::ScopedEnv cookie("XAUTHORITY", auth.string());
    client.emplace(display);
    if (!client->ok()) return;
    window = client->window(0, 0, 640, 480, rgb);
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS;
    xcb_change_window_attributes(client->c(), window, XCB_CW_EVENT_MASK, &mask);
    xcb_set_input_focus(client->c(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    client->sync();
  }
  // Whether a key press and a button press reached the window, waiting up to 5 s.
  bool pressed() {
    bool key = false, button = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !(key && button) && std::chrono::steady_clock::now() < end;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(client->c())) {
        key |= (e->response_type & 0x7f) == XCB_KEY_PRESS;
        button |= (e->response_type & 0x7f) == XCB_BUTTON_PRESS;
        std::free(e);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return key && button;
  }
  xcb_window_t window = 0;
  bool ok() const { return x && x->ok() && x->display() == display && client && client->ok(); }
};

// The children of `parent` whose command line holds `arg`, with their real
// uids (other tests' processes on the machine are no concern here).
std::vector<std::pair<pid_t, uid_t>> children_with(pid_t parent, const std::string& arg) {
  std::vector<std::pair<pid_t, uid_t>> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing::slurp(e.path() / "stat");
    const size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos || std::atoi(stat.c_str() + after_name + 4) != parent) continue;
    const std::string cmdline = testing::slurp(e.path() / "cmdline");
    if (cmdline.find(std::string(1, '\0') + arg + '\0') == std::string::npos) continue;
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0) out.emplace_back(std::stoi(name), st.st_uid);
  }
  return out;
}

int http_status(const std::string& url) {
  auto r = testing::run_plain({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "2", url});
  return r.out.empty() ? 0 : std::atoi(r.out.c_str());
}

// The service as its unit starts it, root, with a greeter on the seat and
// nobody signed in: the sign-in host runs as the sign-in account and answers
// on its loopback listener, and a login ends it within a pass or so.
TEST_F(ServiceOnTheMachinesFolders, TheSignInHostServesUntilSomeoneLogsIn) {
  if (auto why = testing::enter_test_netns()) GTEST_SKIP() << *why;
  const fs::path home = tmp_.path() / "home";
  const fs::path program = stage(tmp_.path() / "install" / "bin" / "quelt-host");
  fs::create_directories(home / ".config" / "quelt");
  std::ofstream(home / ".config" / "quelt" / "token") << "owner-token-0123456789";
  std::ofstream(home / ".config" / "quelt" / "settings.json") << R"({"bind": ["127.0.0.1"]})";
  auto r = run(program, {"service", "install"}, home);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_NE(r.out.find("Viewers can sign in to this computer after it restarts.\n"), std::string::npos) << r.out;
  const passwd* account = ::getpwnam("quelt-signin");
  ASSERT_NE(account, nullptr);
  const uid_t signin_uid = account->pw_uid;

  Greeter greeter(tmp_.path(), 0x000000);
  ASSERT_TRUE(greeter.ok());
  const std::string display = greeter.display;

  testing::PrivateSystemBus bus;
  ASSERT_TRUE(bus.mock("logind", "org.freedesktop.login1"));
  auto logind = [&](std::vector<std::string> args) {
    args.insert(args.begin(),
                {"call", "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock"});
    return bus.busctl(args).success();
  };
  auto session_set = [&](const char* property, const std::string& value) {
    return bus
        .busctl({"set-property", "org.freedesktop.login1", "/org/freedesktop/login1/session/g1",
                 "org.freedesktop.login1.Session", property, "s", value})
        .success();
  };
  ASSERT_TRUE(logind({"AddSession", "ssusb", "g1", "seat0", std::to_string(signin_uid), "greeter", "true"}));
  ASSERT_TRUE(session_set("Display", display));
  ASSERT_TRUE(session_set("Class", "greeter"));

  // ExecStart as the unit has it.
  const std::string unit = testing::slurp(kUnit);
  const size_t open = unit.find("ExecStart=\"") + 11;
  const fs::path service_program = unit.substr(open, unit.find('"', open) - open);
  ASSERT_NE(unit.find("ExecStart=\"" + service_program.string() + "\" --quelt-service\n"), std::string::npos);
  testing::Child service({"--quelt-service"}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", service_logs()}, service_program);

  const std::string url = "http://127.0.0.1:8080/config.json";
  ASSERT_TRUE(service.wait_for([&] { return http_status(url) == 200; }, std::chrono::seconds(90))) << service.err();
  const auto signin_hosts = children_with(service.pid(), "--quelt-signin-host");
  ASSERT_FALSE(signin_hosts.empty());
  for (const auto& [pid, uid] : signin_hosts) EXPECT_EQ(uid, signin_uid) << pid;  // never root
  const auto cookie = stat_of("/run/quelt-secure/signin-cookie");
  ASSERT_TRUE(cookie);
  EXPECT_EQ(cookie->mode, 0600u);
  EXPECT_EQ(cookie->uid, signin_uid);
  const auto helpers = children_with(service.pid(), "--quelt-secure-helper");
  EXPECT_EQ(helpers.size(), 1u);

  // Someone signs in at the console: the sign-in host goes.
  const auto login = std::chrono::steady_clock::now();
  ASSERT_TRUE(logind({"AddSession", "ssusb", "c1", "seat0", "1234", "alice", "false"}));
  ASSERT_TRUE(service.wait_for([&] { return children_with(service.pid(), "--quelt-signin-host").empty(); },
                               std::chrono::seconds(10)));
  const auto took = std::chrono::steady_clock::now() - login;
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  std::cout << "the sign-in host ended " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after the login\n";
  EXPECT_NE(http_status(url), 200);

  const pid_t service_pid = service.pid();
  ASSERT_EQ(::kill(service_pid, SIGTERM), 0);
  EXPECT_EQ(service.wait(std::chrono::seconds(10)), 0) << service.err();
  for (const auto& [pid, uid] : helpers) EXPECT_NE(::kill(pid, 0), 0) << "the helper outlived the service";
}

// logind on a private system bus with a greeter session "g1" on seat0.
struct Logind {
  testing::PrivateSystemBus bus;
  bool up = false;
  Logind(uid_t greeter_uid, const std::string& display) {
    up = bus.mock("logind", "org.freedesktop.login1") &&
         mock({"AddSession", "ssusb", "g1", "seat0", std::to_string(greeter_uid), "greeter", "true"}) &&
         set("g1", "Display", "s", display) && set("g1", "Class", "s", "greeter");
  }
  bool mock(std::vector<std::string> args) {
    args.insert(args.begin(),
                {"call", "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock"});
    return bus.busctl(args).success();
  }
  bool set(const std::string& session, const char* property, const char* type, const std::string& value) {
    return bus
        .busctl({"set-property", "org.freedesktop.login1", "/org/freedesktop/login1/session/" + session,
                 "org.freedesktop.login1.Session", property, type, value})
        .success();
  }
  // The seat handed to `to`, `from` no longer active.
  bool switch_seat(const std::string& from, const std::string& to) {
    return set(from, "Active", "b", "false") && set(to, "Active", "b", "true") &&
           bus.busctl({"set-property", "org.freedesktop.login1", "/org/freedesktop/login1/seat/seat0",
                       "org.freedesktop.login1.Seat", "ActiveSession", "(so)", to,
                       "/org/freedesktop/login1/session/" + to})
               .success();
  }
};

// The colour in the middle of the picture the viewer engine saved.
std::optional<std::array<int, 3>> probe_picture(const std::string& address, const fs::path& dir,
                                                std::vector<std::string> more = {}) {
  const fs::path shot = dir / "shot.png";
  fs::remove(shot);
  std::vector<std::string> args = {"viewer-probe", address, "--token", testing::DesktopHost::kToken,
                                   "--seconds",    "4",     "--save",  shot.string()};
  args.insert(args.end(), more.begin(), more.end());
  testing::Child probe(args, {"QUELT_CONFIG_DIR=" + (dir / "viewer").string(), "QUELT_VIEWER_SETTLE="});
  if (probe.wait(std::chrono::seconds(90)) != 0) return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, shot.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return std::nullopt;
  const size_t at = (static_cast<size_t>(image.height / 2) * image.width + image.width / 2) * 3;
  return std::array<int, 3>{rgb[at], rgb[at + 1], rgb[at + 2]};
}

// The sign-in screen end to end: the service as its unit starts it keeps a
// helper on the greeter's display; a user's host on its own display sees the
// greeter take the seat, and a viewer of that host then sees the greeter's
// picture, until the seat comes back.
TEST_F(ServiceOnTheMachinesFolders, AViewerSeesTheGreeterWhileItHasTheSeat) {
  if (auto why = testing::enter_test_netns()) GTEST_SKIP() << *why;
  const fs::path home = tmp_.path() / "home";
  const fs::path program = stage(tmp_.path() / "install" / "bin" / "quelt-host");
  auto r = run(program, {"service", "install"}, home);
  ASSERT_EQ(r.code, 0) << r.err;

  Greeter greeter(tmp_.path(), 0x0000ff);
  ASSERT_TRUE(greeter.ok());
  testing::Xvfb user("640x480x24");
  ASSERT_TRUE(user.ok());
  testing::XClient user_client(user.display());
  ASSERT_TRUE(user_client.ok());
  user_client.window(0, 0, 640, 480, 0xff0000);
  // The user's session is the seat's when the host starts.
  Logind logind(990, greeter.display);
  ASSERT_TRUE(logind.up);
  ASSERT_TRUE(logind.mock({"AddSession", "ssusb", "c1", "seat0", "0", "root", "true"}));

  const std::string unit = testing::slurp(kUnit);
  const size_t open = unit.find("ExecStart=\"") + 11;
  // At this service's exit LeakSanitizer's tracer, which stops every thread
  // to look, has crashed by itself (signal 11 in the tracer, no leak found)
  // as the helper's threads went; the other service tests keep its leaks checked.
  testing::Child service(
      {"--quelt-service"},
      {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", service_logs(), "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"},
      unit.substr(open, unit.find('"', open) - open));
  testing::DesktopHost host(user.display(), {"XDG_SESSION_ID=c1"});
  ASSERT_TRUE(host.start()) << host.log();
  auto mine = probe_picture(host.address(), tmp_.path());
  ASSERT_TRUE(mine) << host.log();
  EXPECT_LT((*mine)[2], 60) << "the greeter's picture while the user has the seat";

  // The service replaces its helper with one on the greeter's display; the
  // host's link to it comes up again.
  ASSERT_TRUE(logind.switch_seat("c1", "g1"));
  auto on_greeter = [&] {
    for (const auto& [pid, uid] : children_with(service.pid(), "--quelt-secure-helper")) {
      const std::string environ = testing::slurp("/proc/" + std::to_string(pid) + "/environ");
      if (environ.find(std::string(1, '\0') + "DISPLAY=" + greeter.display + '\0') != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(service.wait_for(on_greeter, std::chrono::seconds(60))) << service.err();
  const size_t seen = host.log().size();
  ASSERT_TRUE(host.child().wait_for(
      [&] {
        return host.log().find("secure desktop up: viewers now see the root helper's capture", seen) !=
               std::string::npos;
      },
      std::chrono::seconds(60)))
      << host.log() << service.err();
  auto blue = probe_picture(host.address(), tmp_.path(), {"--click", "0.5, 0.5", "--keys", "a"});
  ASSERT_TRUE(blue) << host.log() << service.out() << service.err();
  EXPECT_LT((*blue)[0], 60);
  EXPECT_GT((*blue)[2], 200) << "not the greeter's picture";
  // The viewer's click and key went through the host and the helper to the greeter.
  EXPECT_TRUE(greeter.pressed());

  // Back to the user: the host's watch says so, or the service's new helper
  // ends the connection first, which puts viewers back the same way.
  const size_t before_back = host.log().size();
  ASSERT_TRUE(logind.switch_seat("g1", "c1"));
  ASSERT_TRUE(host.child().wait_for(
      [&] {
        const std::string log = host.log();
        return log.find("secure desktop gone: viewers back on the user host's capture", before_back) !=
                   std::string::npos ||
               log.find("secure desktop: connected to the root helper", before_back) != std::string::npos;
      },
      std::chrono::seconds(60)))
      << host.log();
  mine = probe_picture(host.address(), tmp_.path());
  ASSERT_TRUE(mine) << host.log();
  EXPECT_LT((*mine)[2], 60) << "still the greeter's picture";

  EXPECT_EQ(host.stop(), 0);
  ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
  EXPECT_EQ(service.wait(std::chrono::seconds(10)), 0) << service.err();
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

// A helper that keeps dying comes back later each time: 2, 4, then 8 s.
TEST_F(ServiceOnTheMachinesFolders, AKilledHelperComesBackLaterEachTime) {
  const fs::path home = tmp_.path() / "home";
  const fs::path program = stage(tmp_.path() / "install" / "bin" / "quelt-host");
  auto r = run(program, {"service", "install"}, home);
  ASSERT_EQ(r.code, 0) << r.err;
  testing::ScopedEnv no_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (tmp_.path() / "no-bus").string());
  testing::Child service({"--quelt-service"}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", service_logs()},
                         fs::path(kServiceDir) / "quelt-host");
  auto helper = [&]() -> pid_t {
    auto found = children_with(service.pid(), "--quelt-secure-helper");
    return found.size() == 1 ? found[0].first : -1;
  };
  ASSERT_TRUE(service.wait_for([&] { return helper() != -1; }, std::chrono::seconds(60))) << service.err();
  for (int wait : {2, 4, 8}) {
    const pid_t was = helper();
    ASSERT_GT(was, 0) << "one helper runs";  // never kill(-1, …)
    ASSERT_EQ(::kill(was, SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(service.wait_for([&] { return helper() != -1 && helper() != was; }, std::chrono::seconds(60)))
        << service.err();
    const auto gap = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    // Never before its wait, which doubles: a fixed or shrinking delay fails
    // the later rounds. How late a loaded machine brings it back is no fault.
    EXPECT_GE(gap, wait);
    std::cout << "the helper came back after " << gap << " s\n";
  }
  ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
  EXPECT_EQ(service.wait(std::chrono::seconds(10)), 0) << service.err();
}

}  // namespace
}  // namespace quelt
