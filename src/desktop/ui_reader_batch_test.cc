// The controls reader asks for a whole family of controls before awaiting
// any answer; these are the trees where that could go wrong, served by an app
// of the tests' own on a private accessibility bus (ui_tree_app.py).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "desktop/ui_reader.h"
#include "platform/process.h"
#include "testing/build_program.h"
#include "testing/desktop_bus.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

void collect(const UiNode& n, std::vector<std::string>& names) {
  if (n.name) names.push_back(*n.name);
  for (const auto& c : n.children) collect(c, names);
}

const UiNode* find(const UiNode& n, const std::string& name) {
  if (n.name == name) return &n;
  for (const auto& c : n.children) {
    if (const UiNode* hit = find(c, name)) return hit;
  }
  return nullptr;
}

class UiTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.running());
    a11y_.emplace(bus_);
    ASSERT_TRUE(a11y_->running()) << a11y_->reason();
  }
  void TearDown() override {
    app_.kill_and_wait();
    a11y_.reset();
  }

  void start(const std::string& mode) {
    ProcessCommand c;
    c.program = "/usr/bin/python3";
    c.args = {testing::build_program("src/desktop/ui_tree_app.py").string(), mode};
    c.env = testing::home_env(home_.path());
    auto started = process_start(c, {ChildStdio::kNull, ChildStdio::kPipe, ChildStdio::kNull});
    ASSERT_TRUE(started) << started.message();
    app_ = std::move(*started);
    ASSERT_TRUE(said("ready", 20s)) << out_;
  }

  bool said(const std::string& line, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out_.find(line) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{app_.out().get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(app_.out().get(), buf, sizeof buf);
      if (n <= 0) break;
      out_.append(buf, static_cast<size_t>(n));
    }
    return out_.find(line) != std::string::npos;
  }

  Result<UiSnapshot> read(UiWalkLimits limits = {}) {
    return front_app_lookup(AppRef{"python3", "Tree app", static_cast<uint32_t>(app_.pid())}, false, limits);
  }

  // The names of the window's controls in reading order, the window's own first.
  static std::vector<std::string> names(const UiSnapshot& s) {
    std::vector<std::string> out;
    for (const auto& w : s.windows) collect(w, out);
    return out;
  }

  testing::PrivateBus bus_{testing::PrivateBus::Stands::kSession};
  std::optional<testing::AccessibilityBus> a11y_;
  testing::TempDir home_;
  ChildProcess app_;
  std::string out_;
};

// Controls that go away between the listing and their facts, or halfway
// through their facts, are left out; their brothers and sisters stay, in order.
TEST_F(UiTreeTest, ControlsThatGoAwayWhileReadAreLeftOut) {
  start("vanish");
  auto s = read();
  ASSERT_TRUE(s) << s.message();
  EXPECT_EQ(names(*s), (std::vector<std::string>{"Tree test", "Button 0", "Button 1", "Button 4"}));
  EXPECT_FALSE(s->truncated);
  ASSERT_EQ(s->elements.size(), 3u);
  EXPECT_EQ(s->elements[2].path(), "/b4");
}

// The children read are those the app lists, whatever count it gives; a
// count of none leaves a control's children unread, as it always has.
TEST_F(UiTreeTest, TheListingWinsOverTheChildCount) {
  start("lying");
  auto s = read();
  ASSERT_TRUE(s) << s.message();
  EXPECT_EQ(names(*s),
            (std::vector<std::string>{"Tree test", "Button 0", "Button 1", "Button 2", "Inner", "Button 3", "Pane"}));
  EXPECT_FALSE(s->truncated);
  const UiNode* one = find(s->windows[0], "Button 1");
  ASSERT_NE(one, nullptr);
  EXPECT_TRUE(one->children.empty());
  EXPECT_FALSE(one->truncated);
}

// Past the depth limit nothing is asked for, not even ahead of the walk, and
// the control at the limit says its children weren't read.
TEST_F(UiTreeTest, ATreeDeeperThanTheLimitIsCutThere) {
  start("deep");
  auto s = read();
  ASSERT_TRUE(s) << s.message();
  EXPECT_TRUE(s->truncated);
  const UiNode* last = find(s->windows[0], "Level 39");
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->truncated);
  EXPECT_TRUE(last->children.empty());
  EXPECT_EQ(find(s->windows[0], "Level 40"), nullptr);
  EXPECT_EQ(find(s->windows[0], "Bottom"), nullptr);
  EXPECT_FALSE(said("asked ", 500ms)) << out_;

  UiWalkLimits deeper;
  deeper.max_depth = 60;
  auto whole = read(deeper);
  ASSERT_TRUE(whole) << whole.message();
  EXPECT_FALSE(whole->truncated);
  EXPECT_NE(find(whole->windows[0], "Bottom"), nullptr);
}

// An app that answers each call slowly is cut at the walk's deadline, not
// after the calls already asked for: the snapshot says it was cut.
TEST_F(UiTreeTest, ASlowAppIsCutAtTheDeadline) {
  start("slow");
  const auto begin = std::chrono::steady_clock::now();
  UiWalkLimits limits;
  limits.deadline = begin + 1500ms;
  auto s = read(limits);
  const auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(s) << s.message();
  EXPECT_TRUE(s->truncated);
  EXPECT_TRUE(s->windows[0].truncated);
  EXPECT_EQ(s->windows[0].name, "Tree test");
  // Each button's facts alone would take the app over 5 s to give.
  EXPECT_LT(took, 4500ms);
}

// A control that never answers costs the call limit once and loses only
// itself, and the snapshot says something wasn't read; one that answers with
// errors loses only itself.
TEST_F(UiTreeTest, AStuckOrFailingControlLosesOnlyItself) {
  start("stuck");
  const auto begin = std::chrono::steady_clock::now();
  auto s = read();
  const auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(s) << s.message();
  EXPECT_EQ(names(*s), (std::vector<std::string>{"Tree test", "Button 0", "Button 2", "Button 4"}));
  EXPECT_TRUE(s->truncated);
  EXPECT_TRUE(s->windows[0].truncated);
  EXPECT_LT(took, 4s);
  // Without the stuck one, a failing control alone cuts nothing.
  app_.kill_and_wait();
  out_.clear();
  start("failing");
  auto f = read();
  ASSERT_TRUE(f) << f.message();
  EXPECT_EQ(names(*f), (std::vector<std::string>{"Tree test", "Button 0", "Button 1", "Button 2", "Button 4"}));
  EXPECT_FALSE(f->truncated);
}

}  // namespace
}  // namespace quelt
