#include "app/machines/open_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/machines/machines_testing.h"

namespace quelt::app {
namespace {

struct Opened {
  WindowId window;
  viewer::Target target;
};

// A probe that answers by the target's address: "down" fails with a cause,
// anything else comes back renamed, so an opened target shows it was probed.
Result<viewer::Target> fake_probe(const viewer::Target& target) {
  if (target.address.find("down") != std::string::npos) {
    return make_error("Quelt isn't answering there: connection refused");
  }
  viewer::Target out = target;
  out.name = "probed " + target.address;
  return out;
}

class OpenLink : public ::testing::Test {
 protected:
  bool click(WindowId window, std::string_view text) {
    return parse_computer_link(page.app, window, text, fake_probe, [this, window](viewer::Target t) {
      opened.push_back({window, std::move(t)});
    });
  }
  PageApp page;
  std::vector<Opened> opened;
};

TEST_F(OpenLink, RefusedTextsShowTheNoticeAndStartNothing) {
  for (std::string_view text : {"", "   ", "not a link at all", "https://", "https://a b/"}) {
    SCOPED_TRACE(std::string(text));
    page.hooks.notices.clear();
    EXPECT_FALSE(click(3, text));
    ASSERT_EQ(page.hooks.notices.size(), 1u);
    EXPECT_EQ(page.hooks.notices[0].first, 3u);
    EXPECT_EQ(page.hooks.notices[0].second, (Notice{Notice::Kind::error, std::string(kNotALink)}));
    EXPECT_EQ(page.background->queued(), 0u);
    EXPECT_EQ(page.ui->pending(), 0u);
  }
}

TEST_F(OpenLink, TwoQuickOpensEndInTheirOwnOutcomes) {
  ASSERT_TRUE(click(1, "pc-down.lan"));
  ASSERT_TRUE(click(1, "192.168.1.20"));
  EXPECT_EQ(page.background->queued(), 2u) << "both probes wait at once";
  // The second finishes first: each still ends in its own outcome.
  ASSERT_TRUE(page.background->run_newest());
  page.ui->run_ready();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].target.name, "probed 192.168.1.20");
  EXPECT_TRUE(page.hooks.notices.empty());
  ASSERT_TRUE(page.background->run_oldest());
  page.ui->run_ready();
  EXPECT_EQ(opened.size(), 1u);
  ASSERT_EQ(page.hooks.notices.size(), 1u);
  EXPECT_EQ(page.hooks.notices[0].second,
            (Notice{Notice::Kind::error, "Quelt isn't answering there: connection refused"}));
}

TEST_F(OpenLink, TheOutcomeLandsOnlyInAWindowStillOpen) {
  struct Case {
    const char* name;
    bool close_window;
    bool quit;
    bool drop_app;
  };
  for (const Case c : {Case{"open", false, false, false}, Case{"window closed", true, false, false},
                       Case{"quitting", false, true, false}, Case{"app gone", false, false, true}}) {
    SCOPED_TRACE(c.name);
    PageApp fresh;
    std::vector<viewer::Target> got;
    ASSERT_TRUE(parse_computer_link(fresh.app, 7, "192.168.1.20", fake_probe,
                                    [&](viewer::Target t) { got.push_back(std::move(t)); }));
    ASSERT_TRUE(parse_computer_link(fresh.app, 7, "down.lan", fake_probe,
                                    [&](viewer::Target t) { got.push_back(std::move(t)); }));
    if (c.close_window) fresh.hooks.closed.insert(7);
    fresh.hooks.quitting_now = c.quit;
    if (c.drop_app) fresh.app.reset();
    while (fresh.background->run_oldest()) fresh.ui->run_ready();
    const bool lands = !c.close_window && !c.quit && !c.drop_app;
    EXPECT_EQ(got.size(), lands ? 1u : 0u);
    EXPECT_EQ(fresh.hooks.notices.size(), lands ? 1u : 0u);
  }
}

TEST_F(OpenLink, ALinksTokenReachesTheScreenButNoNotice) {
  // A real link's token: the refused probe's notice must not carry it.
  ASSERT_TRUE(click(2, "https://pc-down.lan:8080/#t=s3cret-token"));
  ASSERT_TRUE(page.background->run_oldest());
  page.ui->run_ready();
  ASSERT_EQ(page.hooks.notices.size(), 1u);
  EXPECT_EQ(page.hooks.notices[0].second.text.find("s3cret-token"), std::string::npos);
  ASSERT_TRUE(click(2, "https://192.168.1.20:8080/#t=s3cret-token"));
  ASSERT_TRUE(page.background->run_oldest());
  page.ui->run_ready();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].target.token, "s3cret-token");
  EXPECT_EQ(opened[0].window, 2u);
}

}  // namespace
}  // namespace quelt::app
