// The self-test's own pieces: its waits over a viewer's state, the terminal
// screen, the link-state text, the local clipboard check against xclip on an
// Xvfb of the test's own, and the three ways a run ends before any check.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/base64.h"
#include "platform/process.h"
#include "selftest/checks_shared.h"
#include "selftest/local_clipboard.h"
#include "selftest/run.h"
#include "selftest/run_state.h"
#include "selftest/term_screen.h"
#include "testing/free_port.h"
#include "testing/run_awaitable.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "viewer/events.h"

namespace quelt::selftest {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

Event term_output(std::string_view bytes) {
  Event e = Event::object();
  e["t"] = "term";
  e["op"] = "output";
  e["data"] = base64::encode(bytes);
  return e;
}

TEST(SelftestTerminal, OnlyTheShellsAnswerShowsOnTheScreen) {
  std::vector<Event> events = {term_output("$ echo quelt-$((40+2))\r\n"), Event{{"t", "chat"}, {"text", "x"}},
                               term_output("quelt-"), term_output("42\r\n$ ")};
  const std::string output = terminal_output_of(events);
  EXPECT_EQ(output, "$ echo quelt-$((40+2))\r\nquelt-42\r\n$ ");
  const std::string screen = terminal_screen_text(output);
  EXPECT_EQ(first_line_with(screen, "quelt-42"), "quelt-42");
  EXPECT_EQ(screen.substr(0, screen.find('\n')), "$ echo quelt-$((40+2))");
  // The typed line alone never reads as the answer.
  EXPECT_EQ(first_line_with(terminal_screen_text("$ echo quelt-$((40+2))\r\n"), "quelt-42"), "");
}

TEST(SelftestTerminal, TheAlternateScreenIsReadWhileItIsOn) {
  const std::string main_then_alt = "main text\r\n\x1b[?1049h\x1b[H  quelt-42 in full screen  ";
  EXPECT_EQ(first_line_with(terminal_screen_text(main_then_alt), "quelt-42"), "quelt-42 in full screen");
  EXPECT_EQ(terminal_screen_text(main_then_alt).find("main text"), std::string::npos);
  // Back on the main screen, its text shows again and the full-screen text is gone.
  const std::string back = terminal_screen_text(main_then_alt + "\x1b[?1049l");
  EXPECT_NE(back.find("main text"), std::string::npos);
  EXPECT_EQ(back.find("quelt-42"), std::string::npos);
  // A carriage return before the line feed is no part of the line.
  EXPECT_EQ(first_line_with("a\r\n quelt-42 \r\nb", "quelt-42"), "quelt-42");
}

TEST(SelftestRun, LinkStatesAndBasesAsPrinted) {
  EXPECT_EQ(link_state_debug_text(viewer::LinkLive{}), "Live");
  EXPECT_EQ(link_state_debug_text(viewer::LinkConnecting{"Can't reach \"x\"\n"}),
            "Connecting(\"Can't reach \\\"x\\\"\\n\")");
  EXPECT_EQ(link_state_debug_text(viewer::LinkRefused{"a\\b"}), "Refused(\"a\\\\b\")");
  struct {
    const char* target;
    const char* base;
  } cases[] = {{"http://127.0.0.1:8080///", "http://127.0.0.1:8080"},
               {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
               {"///", ""},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(selftest_base(c.target), c.base) << c.target;
}

// The waits over a viewer state the test fills itself.
class SelftestWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    auto rt = Runtime::build(2);
    ASSERT_TRUE(rt);
    runtime = std::move(*rt);
    run.shared = std::make_shared<viewer::ViewerShared>();
  }
  std::unique_ptr<Runtime> runtime;
  selftest::Run run;
};

TEST_F(SelftestWaits, WaitUntilAnswersAtOnceOrWithItsLastLookAtTheDeadline) {
  const auto t0 = Clock::now();
  int calls = 0;
  EXPECT_TRUE(testing::run_or_abort(runtime->context(), wait_until(3s, [&] { return ++calls > 0; })));
  EXPECT_EQ(calls, 1);
  EXPECT_LT(Clock::now() - t0, 40ms);
  // Holds only from the deadline on: the last evaluation still gives true.
  const auto deadline = Clock::now() + 1s;
  EXPECT_TRUE(testing::run_or_abort(runtime->context(), wait_until(1s, [&] { return Clock::now() >= deadline; })));
  const auto t1 = Clock::now();
  EXPECT_FALSE(testing::run_or_abort(runtime->context(), wait_until(1s, [] { return false; })));
  EXPECT_GE(Clock::now() - t1, 1s);
}

TEST_F(SelftestWaits, WaitEventScansFromTheOldestKeptEvent) {
  run.shared->events.push(messages::ServerMsg(messages::server::Chat{"Ann", 3, "hello from the app"}));
  auto chat = [](const Event& e) { return event_is(e, "chat", "hello from the app"); };
  auto first = testing::run_or_abort(runtime->context(), wait_event(run, 1s, chat));
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["text"], "hello from the app");
  // A later wait still finds it: kept events stay, and the queue is empty now.
  run.shared->events.push(messages::ServerMsg(messages::server::Clipboard{"from the host", std::nullopt, false}));
  auto again = testing::run_or_abort(runtime->context(), wait_event(run, 1s, chat));
  EXPECT_TRUE(again);
  EXPECT_EQ(run.kept.size(), 2u);
  EXPECT_TRUE(run.shared->events.drain_json().empty());
  // One that never comes: none, after the limit.
  const auto t0 = Clock::now();
  auto none = testing::run_or_abort(runtime->context(),
                                    wait_event(run, 1s, [](const Event& e) { return event_is(e, "_clipboardImage"); }));
  EXPECT_FALSE(none);
  EXPECT_GE(Clock::now() - t0, 1s);
  // An event that arrives during the wait is found.
  std::thread later([&] {
    std::this_thread::sleep_for(200ms);
    run.shared->events.push(viewer::event::ClipboardImage{1});
  });
  auto arrived = testing::run_or_abort(
      runtime->context(), wait_event(run, 3s, [](const Event& e) { return event_is(e, "_clipboardImage"); }));
  later.join();
  EXPECT_TRUE(arrived);
}

TEST(SelftestRun, ATargetThatNamesNoComputerEndsTheRunUnprinted) {
  auto rt = Runtime::build(2);
  ASSERT_TRUE(rt);
  std::string printed;
  auto out = viewer_selftest_run(**rt, "token", "not a computer at all", [&](std::string_view s) { printed += s; });
  ASSERT_FALSE(out);
  EXPECT_NE(out.message().find("names no computer"), std::string::npos) << out.message();
  EXPECT_EQ(printed, "");
}

TEST(SelftestRun, AHostThatNeverLetsTheViewerInEndsWithNeverConnected) {
  testing::TempDir home;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", home.path().string());
  auto rt = Runtime::build(2);
  ASSERT_TRUE(rt);
  // Nothing listens there.
  const std::string target = "http://127.0.0.1:" + std::to_string(testing::free_port(SOCK_STREAM)) + "/";
  std::string printed;
  const auto t0 = Clock::now();
  auto out = viewer_selftest_run(**rt, "token", target, [&](std::string_view s) { printed += s; });
  ASSERT_FALSE(out);
  EXPECT_EQ(out.message(), "never connected");
  EXPECT_EQ(printed, "");
  EXPECT_GE(Clock::now() - t0, 10s);
  EXPECT_LT(Clock::now() - t0, 30s);
}

TEST(SelftestRun, WithoutItsOwnDownloadsFolderTheRunDoesNotStart) {
  testing::TempDir home;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", home.path().string());
  // No temporary folder to make one in.
  testing::ScopedEnv tmp("TMPDIR", (home.path() / "not-there").string());
  auto rt = Runtime::build(2);
  ASSERT_TRUE(rt);
  const std::string target = "http://127.0.0.1:" + std::to_string(testing::free_port(SOCK_STREAM)) + "/";
  std::string printed;
  const auto t0 = Clock::now();
  auto out = viewer_selftest_run(**rt, "token", target, [&](std::string_view s) { printed += s; });
  ASSERT_FALSE(out);
  EXPECT_NE(out.message().find("couldn't make a downloads folder for the self-test"), std::string::npos)
      << out.message();
  EXPECT_EQ(printed, "");
  // It never tried to connect.
  EXPECT_LT(Clock::now() - t0, 5s);
}

ProcessOutput xclip(const testing::Xvfb& x, std::vector<std::string> args, std::optional<std::string> input = {}) {
  ProcessCommand cmd;
  cmd.program = "xclip";
  cmd.args = {"-display", x.display(), "-selection", "clipboard"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.input = std::move(input);
  cmd.timeout = 20s;
  auto out = process_run(cmd);
  return out ? *out : ProcessOutput{};
}

TEST(SelftestLocalClipboard, PutsItsOwnContentThereAndPutsBackWhatWasThere) {
  testing::Xvfb x("640x480x24");
  QUELT_NEED_XVFB(x);
  testing::ScopedEnv display("DISPLAY", x.display());
  // Another program holds a one-letter text that takes two bytes.
  auto owner = std::async(std::launch::async, [&] { return xclip(x, {"-quiet", "-i"}, "\u00e9"); });
  bool owned = false;
  for (int i = 0; i < 100 && !owned; ++i) {
    owned = xclip(x, {"-o"}).out == "\u00e9";
    if (!owned) std::this_thread::sleep_for(50ms);
  }
  if (!owned) GTEST_SKIP() << "xclip could not hold the clipboard here";
  auto clip = LocalClipboard::open();
  ASSERT_TRUE(clip);
  CheckResult r = local_clipboard_check(clip.get(), test_png());
  EXPECT_EQ(r.name, "this computer's clipboard");
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(r.detail, "restored 2 chars");
  // What others read now is the saved text again, and no picture.
  EXPECT_EQ(xclip(x, {"-o"}).out, "\u00e9");
  EXPECT_EQ(xclip(x, {"-o", "-t", "TARGETS"}).out.find("image/png"), std::string::npos);
  owner.wait();
}

TEST(SelftestLocalClipboard, WithoutAClipboardTheCheckFails) {
  CheckResult r = local_clipboard_check(nullptr, test_png());
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.detail, "restored 0 chars");
  testing::ScopedEnv display("DISPLAY", std::nullopt);
  EXPECT_EQ(LocalClipboard::open(), nullptr);
}

TEST(SelftestTerminal, OutputIsTextWhateverTheBytes) {
  Event bad = term_output("x");
  bad["data"] = "not base64!";
  Event number = term_output("y");
  number["data"] = 5;
  const struct {
    std::vector<Event> events;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{term_output("ok"), bad, number, term_output("!")}, "ok!"},
      {{term_output("a\xff"
                    "b")},
       "a\xef\xbf\xbd"
       "b"},                                                             // U+FFFD
      {{term_output("\xe2\x82"), term_output("\xac")}, "\xe2\x82\xac"},  // one character over two events
      {{Event{{"t", "term"}, {"op", "input"}, {"data", base64::encode("z")}}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_output_of(c.events), c.text);
}

}  // namespace
}  // namespace quelt::selftest
