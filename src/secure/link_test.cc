#include "secure/link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>

#include "secure/helper.h"
#include "secure/socket.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct LinkJournal {
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string l) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(l));
  }
  size_t count(const std::string& l) {
    std::lock_guard lock(mu);
    return size_t(std::count(lines.begin(), lines.end(), l));
  }
  bool wait_for(const std::string& l, size_t n, std::chrono::milliseconds limit = 3000ms) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (count(l) >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

struct LinkRecordingCapture : SecureCapture {
  LinkJournal* j;
  explicit LinkRecordingCapture(LinkJournal* journal) : j(journal) {}
  void set_bitrate(uint32_t bps) override { j->add("bitrate " + std::to_string(bps)); }
  void request_keyframe(uint8_t d) override { j->add("keyframe " + std::to_string(d)); }
  void set_paused(bool p) override { j->add(p ? "paused" : "running"); }
};

struct NoInput : SecureInjectTarget {
  void event(const InputEvent&) override {}
  void move_to(int32_t, int32_t) override {}
  void paste() override {}
  void release() override {}
  void type_text(const std::string&) override {}
};

// A link to whatever listens in `dir`, with fast retries; what it logs and
// publishes goes to `journal`.
struct HostRig {
  LinkJournal journal;
  std::atomic<bool> active{false};
  std::atomic<bool> up{false};
  std::atomic<uint32_t> bitrate{0};  // as the video control records it
  std::unique_ptr<SecureLink> link;
  explicit HostRig(const fs::path& dir) {
    SecureLinkParts parts;
    parts.connect = [dir](bool* not_roots) { return secure_helper_connect(dir / "secure.sock", not_roots); };
    parts.greeter_up = [this] { return std::optional<bool>(up.load()); };
    parts.publish = [this](const SecureFrame& f) { journal.add("frame " + std::to_string(f.timestamp)); };
    parts.info = [this](const std::string& l) { journal.add(l); };
    parts.warn = [this](const std::string& l) { journal.add("warn: " + l); };
    parts.active = &active;
    parts.last_bitrate = &bitrate;
    parts.retry = 50ms;
    parts.poll = 10ms;
    link = std::make_unique<SecureLink>(std::move(parts));
    link->start();
  }
};

// The real helper loop serving the link.
struct HelperRig {
  LinkJournal journal;
  NoInput input;
  SecureCaptureState capture{[this](SecureCaptureState&) -> Result<std::unique_ptr<SecureCapture>> {
    return std::unique_ptr<SecureCapture>(std::make_unique<LinkRecordingCapture>(&journal));
  }};
  std::atomic<bool> stop{false};
  fs::path dir;
  std::thread thread;
  explicit HelperRig(fs::path d) : dir(std::move(d)) {
    thread = std::thread([this] {
      SecureHelperParts parts{&input, &capture, nullptr, [this](const std::string& l) { journal.add(l); }};
      auto r = secure_helper_run(
          dir, parts, [] { return Result<std::vector<uint32_t>>(std::vector<uint32_t>{0}); },
          [this] { return !stop.load(); });
      EXPECT_TRUE(r) << r.message();
    });
    for (int i = 0; i < 400 && !fs::exists(dir / "secure.sock"); ++i) std::this_thread::sleep_for(5ms);
  }
  ~HelperRig() {
    stop = true;
    bool not_roots = false;
    (void)secure_helper_connect(dir / "secure.sock", &not_roots);  // wakes the loop's wait for a client
    thread.join();
  }
};

TEST(SecureLink, GreeterUpAndDownDriveTheHelpersVideo) {
  ASSERT_EQ(::geteuid(), 0u);
  testing::TempDir tmp;
  HelperRig helper(tmp.path() / "secure");
  {
    HostRig host(helper.dir);
    ASSERT_TRUE(host.journal.wait_for(kSecureConnectedText, 1));
    EXPECT_FALSE(host.link->route());

    // No bitrate known yet: V 1 alone.
    host.up = true;
    ASSERT_TRUE(helper.journal.wait_for("keyframe 255", 1));
    EXPECT_TRUE(host.journal.wait_for(kSecureUpText, 1));
    EXPECT_TRUE(host.link->route());
    helper.capture.send_frame(SecureFrame{0, true, 11, {1}});
    EXPECT_TRUE(host.journal.wait_for("frame 11", 1));
    EXPECT_EQ(helper.journal.count("running"), 1u);

    host.up = false;
    ASSERT_TRUE(helper.journal.wait_for("paused", 1));
    EXPECT_TRUE(host.journal.wait_for(kSecureGoneText, 1));
    EXPECT_FALSE(host.active);
    EXPECT_TRUE(host.link->send(secure_op_bitrate(5)));  // sent, and the helper's capture applies it

    // A change while the desktop had the screen is what the next switch sends.
    host.bitrate = 777;
    host.up = true;
    ASSERT_TRUE(helper.journal.wait_for("bitrate 777", 1));
    EXPECT_EQ(helper.journal.count("bitrate 5"), 1u);
    EXPECT_EQ(helper.journal.count("keyframe 255"), 2u);
    EXPECT_EQ(host.journal.count(kSecureGoneText), 1u);
  }
  // The host went: the helper lets the capture rest and waits for the next one.
  EXPECT_TRUE(helper.journal.wait_for("secure helper: host disconnected", 1));
}

// However the last connection ended, the next helper is told to send video
// when the greeter has the screen, even with the flag still set from before.
TEST(SecureLink, ANewConnectionStartsWithVideoOff) {
  ASSERT_EQ(::geteuid(), 0u);
  testing::TempDir tmp;
  HelperRig helper(tmp.path() / "secure");
  HostRig host(helper.dir);
  host.active = true;
  host.up = true;
  ASSERT_TRUE(helper.journal.wait_for("keyframe 255", 1));
  EXPECT_TRUE(host.journal.wait_for(kSecureUpText, 1));
  EXPECT_TRUE(host.link->route());
}

// A scripted helper: root's socket, each client given `script`.
struct ScriptedHelper {
  UniqueFd listener;
  std::atomic<int> accepted{0};
  std::thread thread;
  ScriptedHelper(const fs::path& dir, std::function<void(int fd, int n)> script) {
    auto l = secure_helper_listen(dir);
    EXPECT_TRUE(l) << l.message();
    listener = std::move(*l);
    thread = std::thread([this, script] {
      for (;;) {
        UniqueFd c(::accept(listener.get(), nullptr, nullptr));
        if (!c.valid()) return;
        script(c.get(), ++accepted);
      }
    });
  }
  ~ScriptedHelper() {
    ::shutdown(listener.get(), SHUT_RDWR);
    thread.join();
  }
};

std::span<const uint8_t> bytes(const std::vector<uint8_t>& v) { return v; }

TEST(SecureLink, AFrameForDisplayFourDropsTheConnectionWhichComesBack) {
  testing::TempDir tmp;
  const SecureHello& hello = secure_hello_ours();
  ScriptedHelper helper(tmp.path() / "secure", [&](int fd, int) {
    fd_write_all(fd, hello);
    uint8_t op = 0;
    fd_read_exact(fd, {&op, 1});  // the host's V 1
    fd_write_all(fd, bytes(secure_frame_encode(SecureFrame{1, true, 1, {7}})));
    fd_write_all(fd, bytes(secure_frame_encode(SecureFrame{4, true, 2, {7}})));
    uint8_t rest[64];
    while (::read(fd, rest, sizeof rest) > 0) {
    }
  });
  HostRig host(tmp.path() / "secure");
  host.up = true;
  ASSERT_TRUE(host.journal.wait_for(kSecureConnectedText, 2));
  EXPECT_GE(host.journal.count("frame 1"), 1u);
  EXPECT_EQ(host.journal.count("frame 2"), 0u);
  EXPECT_GE(helper.accepted.load(), 2);
  EXPECT_GE(host.journal.count(kSecureUpText), 2u);  // each new connection starts clear
}

TEST(SecureLink, WarningsComeOnceHoweverManyAttemptsFollow) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "secure";
  SecureHello other = secure_hello("0.0.1-other");
  ScriptedHelper helper(dir, [&](int fd, int) { fd_write_all(fd, other); });
  {
    HostRig host(dir);
    for (int i = 0; i < 400 && helper.accepted.load() < 4; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GE(helper.accepted.load(), 4);
    EXPECT_EQ(host.journal.count(std::string("warn: ") + kSecureOtherVersionText), 1u);
    EXPECT_FALSE(host.link->connected());
    EXPECT_FALSE(host.link->send(secure_op_plain(SecureHelperOp::kRelease)));
  }
  // The same helper behind a folder anyone may write to: an impostor could have put it there.
  ASSERT_EQ(::chmod(dir.c_str(), 0757), 0);
  HostRig host(dir);
  const int before = helper.accepted.load();
  for (int i = 0; i < 400 && helper.accepted.load() < before + 3; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(host.journal.count(std::string("warn: ") + kSecureNotRootText), 1u);
  EXPECT_EQ(host.journal.count(std::string("warn: ") + kSecureOtherVersionText), 0u);
  EXPECT_FALSE(host.link->connected());
}

}  // namespace
}  // namespace quelt
