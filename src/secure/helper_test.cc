#include "secure/helper.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace quelt {
namespace {

using Bytes = std::vector<uint8_t>;

// Everything the helper does, in one ordered log.
struct Journal {
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
  // Waits up to 2 s until `line` was added `n` times.
  bool wait_for(const std::string& line, size_t n) {
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard lock(mu);
        if (size_t(std::count(lines.begin(), lines.end(), line)) >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(lines, {});
  }
};

struct RecordingInject : SecureInjectTarget {
  Journal* j;
  explicit RecordingInject(Journal* journal) : j(journal) {}
  void event(const InputEvent& e) override {
    if (auto* k = std::get_if<KeyDown>(&e)) return j->add("key down " + std::to_string(k->keycode));
    j->add("event");
  }
  void move_to(int32_t x, int32_t y) override { j->add("move " + std::to_string(x) + "," + std::to_string(y)); }
  void paste() override { j->add("paste"); }
  void release() override { j->add("release"); }
  void type_text(const std::string& t) override { j->add("text " + t); }
};

struct RecordingCapture : SecureCapture {
  Journal* j;
  explicit RecordingCapture(Journal* journal) : j(journal) {}
  void set_bitrate(uint32_t bps) override { j->add("bitrate " + std::to_string(bps)); }
  void request_keyframe(uint8_t d) override { j->add("keyframe " + std::to_string(d)); }
  void set_paused(bool p) override { j->add(p ? "paused" : "running"); }
};

struct Rig {
  Journal journal;
  RecordingInject inject{&journal};
  int opens = 0;
  SecureCaptureState capture{[this](SecureCaptureState&) -> Result<std::unique_ptr<SecureCapture>> {
    ++opens;
    journal.add("open");
    return std::unique_ptr<SecureCapture>(std::make_unique<RecordingCapture>(&journal));
  }};
  SecureHelperParts parts() {
    return {&inject, &capture, [this] { journal.add("sas"); }, [this](const std::string& l) { journal.add(l); }};
  }
};

// One host connection served on a thread; the test is the host.
struct Connection {
  UniqueFd host;
  std::thread helper;
  Connection(Rig& rig) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    host.reset(sv[0]);
    helper = std::thread([fd = sv[1], parts = rig.parts()] {
      secure_helper_serve(fd, parts);
      ::close(fd);
    });
  }
  ~Connection() { end(); }
  SecureHelloCheck hello() {
    return secure_read_hello([this](std::span<uint8_t> o) { return fd_read_exact(host.get(), o); });
  }
  void send(const Bytes& b) { EXPECT_TRUE(fd_write_all(host.get(), b)); }
  void send(const SecureOp& op) { send(secure_op_encode(op)); }
  std::optional<SecureFrame> frame() {
    return secure_read_frame([this](std::span<uint8_t> o) { return fd_read_exact(host.get(), o); });
  }
  void end() {
    host.reset();
    if (helper.joinable()) helper.join();
  }
};

TEST(SecureHelper, ServesOperationsInOrderAndLetsGoAtTheEnd) {
  Rig rig;
  Connection c(rig);
  ASSERT_EQ(c.hello(), SecureHelloCheck::kMatch);
  c.send(secure_op_bitrate(5));  // before any capture: ignored
  c.send(secure_op_keyframe(1));
  c.send(secure_op_video(false));
  c.send(Bytes{'V', 2});  // any non-zero byte is on
  c.send(secure_op_bitrate(7));
  c.send(secure_op_keyframe(2));
  c.send(secure_op_input(KeyDown{42}));
  c.send(Bytes{'I', 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // skipped
  // Text comes in chunks and is typed whole; a release drops a half-sent one.
  for (const SecureOp& op : secure_ops_for_text("pässword with spaces")) c.send(op);
  c.send(secure_ops_for_text("never finished").front());
  c.send(secure_op_plain(SecureHelperOp::kRelease));
  c.send(secure_ops_for_text("next").front());
  c.send(secure_op_move(-3, 9));
  c.send(secure_op_plain(SecureHelperOp::kPaste));
  c.send(secure_op_plain(SecureHelperOp::kSas));
  c.end();  // the key is still down
  const std::vector<std::string> want = {"open",
                                         "running",
                                         "keyframe 255",
                                         "bitrate 7",
                                         "keyframe 2",
                                         "key down 42",
                                         "text pässword with spaces",
                                         "release",
                                         "text next",
                                         "move -3,9",
                                         "paste",
                                         "sas",
                                         "paused",
                                         "release",
                                         "secure helper: host disconnected"};
  std::vector<std::string> got = rig.journal.take();
  // The reading loop and the input thread run side by side: compare each one's order.
  auto only = [](const std::vector<std::string>& v, bool input) {
    std::vector<std::string> out;
    for (const auto& l : v) {
      bool is_input = l.starts_with("key") && l != "keyframe 255" && l != "keyframe 2";
      is_input = is_input || l.starts_with("move") || l.starts_with("text") || l == "paste" || l == "release";
      if (is_input == input) out.push_back(l);
    }
    return out;
  };
  EXPECT_EQ(only(got, true), only(want, true));
  EXPECT_EQ(only(got, false), only(want, false));
  // The release comes before the loop says the host left, so the next host finds nothing held.
  EXPECT_EQ(got.back(), "secure helper: host disconnected");
  EXPECT_EQ(got[got.size() - 2], "release");
}

TEST(SecureHelper, AnUnknownOperationEndsTheConnection) {
  Rig rig;
  Connection c(rig);
  ASSERT_EQ(c.hello(), SecureHelloCheck::kMatch);
  c.send(Bytes{'Q', 'P'});
  c.helper.join();
  EXPECT_EQ(rig.journal.take(), (std::vector<std::string>{"release", "secure helper: host disconnected"}));
}

TEST(SecureHelper, FramesGoToTheLatestWatcherAndTheCaptureIsKept) {
  Rig rig;
  const SecureFrame frame{1, true, 99, {1, 2, 3}};
  {
    Connection first(rig);
    ASSERT_EQ(first.hello(), SecureHelloCheck::kMatch);
    rig.capture.send_frame(frame);  // nobody watches yet
    first.send(secure_op_video(true));
    // V is applied by the reading loop; its keyframe request says it was.
    ASSERT_TRUE(rig.journal.wait_for("keyframe 255", 1));
    EXPECT_TRUE(rig.capture.exists());
    rig.capture.send_frame(frame);
    EXPECT_EQ(first.frame(), frame);
  }
  rig.capture.send_frame(frame);  // the connection ended: nothing to send to
  Connection second(rig);
  ASSERT_EQ(second.hello(), SecureHelloCheck::kMatch);
  second.send(secure_op_video(true));
  second.send(secure_op_video(false));
  second.send(secure_op_video(true));
  ASSERT_TRUE(rig.journal.wait_for("keyframe 255", 3));
  rig.capture.send_frame(SecureFrame{0, false, 5, {}});
  EXPECT_EQ(second.frame(), (SecureFrame{0, false, 5, {}}));
  EXPECT_EQ(rig.opens, 1);
}

// A capture whose upkeep answers what the test scripts.
struct ScriptedCapture : SecureCapture {
  std::vector<std::string>* log;
  std::vector<Result<void>>* upkeeps;
  ScriptedCapture(std::vector<std::string>* l, std::vector<Result<void>>* u) : log(l), upkeeps(u) {}
  void set_bitrate(uint32_t) override {}
  void request_keyframe(uint8_t) override { log->push_back("keyframe"); }
  void set_paused(bool p) override { log->push_back(p ? "paused" : "running"); }
  Result<void> upkeep() override {
    log->push_back("upkeep");
    if (upkeeps->empty()) return {};
    auto r = upkeeps->front();
    upkeeps->erase(upkeeps->begin());
    return r;
  }
};

TEST(SecureHelper, TheUpkeepRetriesTheCaptureAndLogsOnlyTheFirstOfAFailingRun) {
  std::vector<std::string> log;
  std::vector<Result<void>> upkeeps;
  int opens = 0;
  // The thread's own passes stay out of the way: the test runs them.
  SecureCaptureState capture(
      [&](SecureCaptureState&) -> Result<std::unique_ptr<SecureCapture>> {
        log.push_back("open");
        if (++opens < 3) return make_error("no screen " + std::to_string(opens));
        return std::unique_ptr<SecureCapture>(std::make_unique<ScriptedCapture>(&log, &upkeeps));
      },
      [&](const std::string& line) { log.push_back(line); }, std::chrono::hours(1));

  capture.upkeep_pass();  // video off: nothing
  EXPECT_TRUE(log.empty());
  capture.video(true, nullptr);
  capture.upkeep_pass();  // still failing: one line
  capture.upkeep_pass();  // opens, and runs as video-on would have
  capture.upkeep_pass();
  upkeeps = {make_error("gone"), make_error("gone again"), Result<void>(), make_error("gone once more")};
  for (int i = 0; i < 4; ++i) capture.upkeep_pass();
  capture.video(false, nullptr);
  capture.upkeep_pass();  // video off again: nothing
  const std::vector<std::string> want = {
      "open",     "secure helper: can't capture the secure desktop yet (no screen 1)",
      "open",     "secure helper: still can't capture the secure desktop (no screen 2)",
      "open",     "running",
      "keyframe", "upkeep",
      "upkeep",   "secure helper: still can't capture the secure desktop (gone)",
      "upkeep",  // a failing run stays quiet
      "upkeep",  // a success ends the run
      "upkeep",   "secure helper: still can't capture the secure desktop (gone once more)",
      "paused",
  };
  EXPECT_EQ(log, want);
}

}  // namespace
}  // namespace quelt
