#include <gtest/gtest.h>

#include "app/remote/fake_ports_test.h"
#include "app/remote/remote_view.h"
#include "app/remote/term_view.h"
#include "base/base64.h"

namespace quelt::app::remote {
namespace {

namespace server = messages::server;

server::Welcome desk_welcome() {
  server::Welcome w;
  w.computer = "desk";
  return w;
}

using json = nlohmann::ordered_json;

struct TermPane : ::testing::Test, RemoteFixture {
  void SetUp() override { open(); }
};

TEST_F(TermPane, ToggleOpensThePaneAndClosesTheShellWithIt) {
  ASSERT_FALSE(view->term());
  ports.focused = true;
  const int repaints = ports.repaints;
  view->toggle_terminal();
  ASSERT_TRUE(view->term());
  EXPECT_GT(ports.repaints, repaints);
  EXPECT_TRUE(messages().empty());  // nothing until the pane is laid out
  view->term()->fit_size(800, 300);
  EXPECT_EQ(messages(), std::vector<json>{json::parse(R"({"t":"term","op":"open","cols":100,"rows":16,"shell":1})")});

  // The host's "term" messages reach the pane's screen.
  handle(R"({"t":"term","op":"output","data":")" + base64::encode("hi there") + R"("})");
  EXPECT_EQ(view->term()->screen().row_text(0), "hi there");

  std::weak_ptr<TermView> held = view->term();
  ports.focused = false;
  view->toggle_terminal();
  EXPECT_FALSE(view->term());
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(messages(), std::vector<json>{json::parse(R"({"t":"term","op":"close"})")});
  EXPECT_TRUE(ports.focused);  // the keyboard back on the screen
}

// Closing kills the shell on the host, whose exit then comes after the
// close: a pane opened again at once must neither take that exit as its own
// nor fail to open, and keeps only its own shell's output.
TEST_F(TermPane, APaneOpenedAgainAtOnceIgnoresTheClosedShellsEvents) {
  view->toggle_terminal();
  view->term()->fit_size(800, 300);
  view->toggle_terminal();
  messages();

  struct Order {
    const char* name;
    bool exit_before_layout;
  };
  for (const Order& order : {Order{"the old exit before the new pane's first fit", true},
                             Order{"the old exit after the new shell opened", false}}) {
    SCOPED_TRACE(order.name);
    const uint64_t old_shell = view->term() ? view->term()->shell() : 0;
    view->toggle_terminal();
    ASSERT_TRUE(view->term());
    const uint64_t shell = view->term()->shell();
    EXPECT_GT(shell, old_shell);
    const json old_exit{{"t", "term"}, {"op", "exit"}, {"code", 1}, {"shell", shell - 1}};
    const json old_output{{"t", "term"}, {"op", "output"}, {"data", base64::encode("old")}, {"shell", shell - 1}};
    if (order.exit_before_layout) handle(old_exit.dump());
    view->term()->fit_size(800, 300);
    const json open{{"t", "term"}, {"op", "open"}, {"cols", 100}, {"rows", 16}, {"shell", shell}};
    EXPECT_EQ(messages(), std::vector<json>{open});
    handle(old_output.dump());
    if (!order.exit_before_layout) handle(old_exit.dump());
    EXPECT_TRUE(view->term()->open());
    EXPECT_FALSE(view->term()->exit());
    EXPECT_EQ(view->term()->screen().row_text(0), "");

    handle(json{{"t", "term"}, {"op", "output"}, {"data", base64::encode("mine")}, {"shell", shell}}.dump());
    EXPECT_EQ(view->term()->screen().row_text(0), "mine");
    view->toggle_terminal();
    EXPECT_EQ(messages(), std::vector<json>{json::parse(R"({"t":"term","op":"close"})")});
  }
  // A host that numbers nothing still reaches the pane.
  view->toggle_terminal();
  view->term()->fit_size(800, 300);
  handle(R"({"t":"term","op":"exit","code":4})");
  ASSERT_TRUE(view->term()->exit());
  EXPECT_EQ(view->term()->exit()->code, 4);
}

TEST_F(TermPane, AnExitedShellIsNotClosedAgain) {
  view->toggle_terminal();
  view->term()->fit_size(800, 300);
  messages();
  handle(R"({"t":"term","op":"exit","code":3})");
  ASSERT_TRUE(view->term()->exit());
  EXPECT_EQ(view->term()->exit()->code, 3);
  view->toggle_terminal();
  EXPECT_TRUE(messages().empty());
}

TEST_F(TermPane, TermMessagesWithoutAPaneChangeNothing) {
  handle(R"({"t":"term","op":"output","data":"aGk="})");
  handle(R"({"t":"term","op":"exit"})");
  EXPECT_FALSE(view->term());
  EXPECT_TRUE(messages().empty());
}

TEST_F(TermPane, ClosingTheViewClosesAnOpenShell) {
  view->toggle_terminal();
  view->term()->fit_size(800, 300);
  messages();
  // Held here, the queue outlives the view and shows what it sent last;
  // without it the connection ends, and the host's shell with it.
  const viewer::CommandSender keep = view->viewer().sender();
  view.reset();
  EXPECT_EQ(messages(), std::vector<json>{json::parse(R"({"t":"term","op":"close"})")});
}

TEST_F(TermPane, PastesReadTheLocalClipboardThroughThePorts) {
  view->toggle_terminal();
  view->term()->fit_size(800, 300);
  messages();
  ports.clip.text = "ls\n";
  EXPECT_TRUE(view->term()->key_down({.name = "v", .ctrl = true, .shift = true, .platform = true}));
  EXPECT_EQ(messages(), std::vector<json>{json({{"t", "term"}, {"op", "input"}, {"data", base64::encode("ls\r")}})});
}

TEST_F(TermPane, ThePanelsWordOpensOneAtTheWelcome) {
  testing::ScopedEnv panels{"QUELT_APP_PANELS", "terminal"};
  host_says(desk_welcome());
  ASSERT_TRUE(view->term());
  host_says(desk_welcome());  // a second welcome keeps the same pane
  EXPECT_TRUE(view->term());
}

}  // namespace
}  // namespace quelt::app::remote
