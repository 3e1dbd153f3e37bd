// The X clipboard against xclip on an Xvfb server of the test's own.
#include "desktop/x11_clipboard.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <functional>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/clipboard_watch.h"
#include "platform/process.h"
#include "testing/xvfb.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// A small valid PNG: 1 x 1, red.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00"
    "\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    69);

ProcessOutput xclip(const testing::Xvfb& x, std::vector<std::string> args, std::optional<std::string> input = {}) {
  ProcessCommand cmd;
  cmd.program = "xclip";
  cmd.args = {"-display", x.display(), "-selection", "clipboard"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.input = std::move(input);
  cmd.timeout = 20s;
  auto out = process_run(cmd);
  if (!out.ok()) return ProcessOutput{};
  return *out;
}

bool have_xclip() {
  ProcessCommand cmd;
  cmd.program = "xclip";
  cmd.args = {"-version"};
  cmd.timeout = 5s;
  auto out = process_run(cmd);
  return out.ok() && out->exit_code == 0;
}

#define NEED_XCLIP() \
  if (!have_xclip()) GTEST_SKIP() << "xclip is not installed"

// An xclip that owns the clipboard with `data` until someone else takes it.
std::future<ProcessOutput> xclip_own(const testing::Xvfb& x, std::string target, std::string data) {
  auto f = std::async(std::launch::async, [&x, target, data] {
    return xclip(x, {"-quiet", "-i", "-t", target}, data);
  });
  return f;
}

struct Published {
  std::mutex mu;
  std::vector<ClipboardSnapshot> all;
  size_t size() {
    std::lock_guard lock(mu);
    return all.size();
  }
  // Starts `clip`'s watcher, collecting here what it publishes.
  void watch(X11Clipboard& clip, std::chrono::milliseconds every = kClipboardWatchEvery) {
    clip.watch(
        [this](ClipboardSnapshot s) {
          std::lock_guard lock(mu);
          all.push_back(std::move(s));
        },
        every);
  }
};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds t = 10s) {
  for (auto until = std::chrono::steady_clock::now() + t; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

TEST(X11Clipboard, XclipReadsTextHtmlAndPictureTheHostSet) {
  NEED_XCLIP();
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  auto clip = X11Clipboard::open(x.display());
  ASSERT_TRUE(clip.ok()) << clip.message();
  const std::string text = "h\xc3\xa9llo \xf0\x9f\x98\x80";
  (*clip)->set_rich(text, "<b>hi</b>", kPng);
  EXPECT_EQ(xclip(x, {"-o", "-t", "UTF8_STRING"}).out, text);
  EXPECT_EQ(xclip(x, {"-o", "-t", "text/html"}).out, "<b>hi</b>");
  EXPECT_EQ(xclip(x, {"-o", "-t", "image/png"}).out, kPng);
  const std::string targets = xclip(x, {"-o", "-t", "TARGETS"}).out;
  for (const char* t : {"TARGETS", "UTF8_STRING", "text/html", "image/png"}) {
    EXPECT_NE(targets.find(t), std::string::npos) << t;
  }
  EXPECT_EQ((*clip)->get_image(), kPng);
  // Plain text replaces all of it; a picture that is not a PNG isn't offered.
  (*clip)->set_rich("only", std::nullopt, std::string("\xff\xd8\xff\xe0 not a png"));
  EXPECT_EQ(xclip(x, {"-o", "-t", "UTF8_STRING"}).out, "only");
  EXPECT_FALSE(xclip(x, {"-o", "-t", "text/html"}).success());
  EXPECT_FALSE((*clip)->get_image());
}

TEST(X11Clipboard, LargeClipboardPassesWholeBothWays) {
  NEED_XCLIP();
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  auto clip = X11Clipboard::open(x.display());
  ASSERT_TRUE(clip.ok()) << clip.message();
  std::string big;
  for (int i = 0; big.size() < 3'000'000; ++i) big += "line " + std::to_string(i) + "\n";
  (*clip)->set_text(big);
  const auto out = xclip(x, {"-o", "-t", "UTF8_STRING"});
  EXPECT_EQ(out.out.size(), big.size());
  EXPECT_TRUE(out.out == big);
  // From xclip, which sends it in INCR pieces as well.
  std::string other = big;
  std::reverse(other.begin(), other.end());
  auto owner = xclip_own(x, "UTF8_STRING", other);
  ASSERT_TRUE(eventually([&] { return (*clip)->read_for_viewers().value_or(ClipboardSnapshot{}).text != big; }));
  auto snap = (*clip)->read_for_viewers();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->text.size(), other.size());
  EXPECT_TRUE(snap->text == other)
      << "first difference at "
      << std::distance(other.begin(),
                       std::mismatch(other.begin(), other.end(), snap->text.begin(), snap->text.end()).first);
  (*clip)->set_text("done");  // xclip loses the clipboard and ends
  EXPECT_EQ(owner.wait_for(15s), std::future_status::ready);
}

TEST(X11Clipboard, WatcherPublishesOtherProgramsChangesOnly) {
  NEED_XCLIP();
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  auto clip = X11Clipboard::open(x.display());
  ASSERT_TRUE(clip.ok()) << clip.message();
  Published published;
  published.watch(**clip);
  (*clip)->set_text("ours");
  ASSERT_TRUE(eventually([&] { return (*clip)->change_count() >= 1; }));
  std::this_thread::sleep_for(700ms);  // two watcher rounds: our own write is not echoed
  EXPECT_EQ(published.size(), 0u);
  auto owner = xclip_own(x, "UTF8_STRING", "theirs");
  ASSERT_TRUE(eventually([&] { return published.size() >= 1; }));
  {
    std::lock_guard lock(published.mu);
    EXPECT_EQ(published.all[0], (ClipboardSnapshot{"theirs", std::nullopt, false}));
  }
  (*clip)->set_text("ours again");
  EXPECT_EQ(owner.wait_for(15s), std::future_status::ready);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(published.size(), 1u);
  // A picture from another program: flagged, and fetched apart.
  auto pic = xclip_own(x, "image/png", kPng);
  ASSERT_TRUE(eventually([&] { return published.size() >= 2; }));
  {
    std::lock_guard lock(published.mu);
    EXPECT_TRUE(published.all[1].image);
  }
  EXPECT_EQ((*clip)->get_image(), kPng);
  (*clip)->set_text("");
  EXPECT_EQ(pic.wait_for(15s), std::future_status::ready);
}

TEST(X11Clipboard, AnotherProgramsChangeWakesTheWatcherWithoutWaitingForItsRound) {
  NEED_XCLIP();
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  auto clip = X11Clipboard::open(x.display());
  ASSERT_TRUE(clip.ok()) << clip.message();
  Published published;
  // A round far longer than the test: only the change itself can wake it.
  published.watch(**clip, std::chrono::hours(1));
  auto owner = xclip_own(x, "UTF8_STRING", "theirs at once");
  ASSERT_TRUE(eventually([&] { return published.size() >= 1; }, 20s)) << "the watcher waited for its round";
  {
    std::lock_guard lock(published.mu);
    EXPECT_EQ(published.all[0].text, "theirs at once");
  }
  // Our own write wakes nobody, and the watcher still ends at once.
  (*clip)->set_text("ours");
  EXPECT_EQ(owner.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(published.size(), 1u);
}

TEST(X11Clipboard, AnOwnerThatNeverAnswersTimesOut) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  auto clip = X11Clipboard::open(x.display());
  ASSERT_TRUE(clip.ok()) << clip.message();
  // A client that takes the clipboard and never reads its events.
  xcb_connection_t* mute = xcb_connect(x.display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(mute));
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(mute)).data;
  xcb_window_t w = xcb_generate_id(mute);
  xcb_create_window(mute, 0, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, 0, 0, nullptr);
  auto r = xcb_intern_atom_reply(mute, xcb_intern_atom(mute, 0, 9, "CLIPBOARD"), nullptr);
  xcb_set_selection_owner(mute, w, r->atom, XCB_CURRENT_TIME);
  std::free(r);
  std::free(xcb_get_input_focus_reply(mute, xcb_get_input_focus(mute), nullptr));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE((*clip)->read_for_viewers());
  EXPECT_FALSE((*clip)->get_image());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  xcb_disconnect(mute);
}

TEST(ClipboardWatch, OtherProgramsChangesReachViewersOnceOursNever) {
  NEED_XCLIP();
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  auto clip = X11Clipboard::open(x.display());
  ASSERT_TRUE(clip.ok()) << clip.message();
  auto viewers = host_messages_subscribe();
  clipboard_watch_start(**clip, host_messages_sender());
  using Status = HostMessageBroadcast::Status;
  (*clip)->set_text("ours");
  ASSERT_TRUE(eventually([&] { return (*clip)->change_count() >= 1; }));
  std::this_thread::sleep_for(700ms);  // two watcher rounds
  EXPECT_EQ(viewers.try_recv().status, Status::kEmpty);
  auto owner = xclip_own(x, "UTF8_STRING", "theirs");
  auto got = viewers.recv_for(10s);
  ASSERT_EQ(got.status, Status::kValue);
  EXPECT_EQ(**got.value, messages::ServerMsg(messages::server::Clipboard{"theirs", std::nullopt, false}));
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(viewers.try_recv().status, Status::kEmpty);  // once
  (*clip)->set_rich("ours again", "<i>x</i>", std::nullopt);
  EXPECT_EQ(owner.wait_for(15s), std::future_status::ready);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(viewers.try_recv().status, Status::kEmpty);
}

TEST(ClipboardWatch, MessagesFitOneControlMessage) {
  auto small = clipboard_message({"a", std::string("<b>a</b>"), true});
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, messages::ServerMsg(messages::server::Clipboard{"a", std::string("<b>a</b>"), true}));
  // Control characters take six bytes each in JSON: the HTML goes first, then the message.
  const std::string controls(2'700'000, '\x01');
  auto without_html = clipboard_message({controls, std::string(200'000, '\x02'), false});
  ASSERT_TRUE(without_html);
  const auto& c = std::get<messages::server::Clipboard>(*without_html);
  EXPECT_EQ(c.text.size(), controls.size());
  EXPECT_FALSE(c.html);
  EXPECT_FALSE(clipboard_message({std::string(2'800'000, '\x01'), std::nullopt, false}));
}

}  // namespace
}  // namespace quelt
