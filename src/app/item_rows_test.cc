// The four lists' rows as page data, and their clicks through the one job
// runner on the fake executors, with operations that record what they got.
#include "app/item_rows.h"

#include <gtest/gtest.h>

#include "app/fake_executor.h"

namespace quelt::app {
namespace {

constexpr const char* kDot = " \xC2\xB7 ";

const Control* find_control(const std::vector<Control>& controls, std::string_view id) {
  for (const auto& c : controls) {
    if (c.id == id) return &c;
    if (const Control* inner = find_control(c.children, id)) return inner;
  }
  return nullptr;
}

TEST(ItemRows, TimeLeftOfAPass) {
  constexpr uint64_t now = 1'800'000'000;
  struct Case {
    int64_t left;
    const char* text;
  };
  const Case cases[] = {
      {59, "1 min left"},
      {61, "2 min left"},
      {3600, "1 hour left"},
      {3601, "2 hours left"},
      {3 * 86400 + 5 * 3600, "3 days left"},
      {0, "expired"},
      {-30, "expired"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pass_time_left(now + c.left, now), c.text) << c.left;
    std::vector<Row> rows;
    ItemActions actions;
    render_revocable_rows({DeviceRow{"p1", "Ann's phone", "view only", now + c.left, false}}, now, rows, actions);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].description, std::string("View only") + kDot + c.text);
  }
}

TEST(ItemRows, PassRowsIconByPasskeyTooltipAndJob) {
  constexpr uint64_t now = 1000;
  std::vector<Row> rows;
  ItemActions actions;
  render_revocable_rows({DeviceRow{"aa", "Laptop", "full control", now + 7200, true},
                         DeviceRow{"bb", "<b>Phone</b>", "ßig", now + 60, false}},
                        now, rows, actions);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "pass-aa");
  EXPECT_EQ(rows[0].icon, "key-round");
  EXPECT_EQ(rows[1].icon, "monitor-smartphone");
  EXPECT_EQ(rows[0].kind, RowKind::icon);
  EXPECT_EQ(rows[1].title, "<b>Phone</b>");
  EXPECT_EQ(rows[1].description, std::string("SSig") + kDot + "1 min left");
  const Control* revoke = find_control(rows[1].controls, "revoke-bb");
  ASSERT_NE(revoke, nullptr);
  EXPECT_EQ(revoke->label, "Revoke");
  EXPECT_EQ(revoke->tooltip, "Revoke <b>Phone</b>");
  const AppJob* job = actions.find("revoke-bb");
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(std::holds_alternative<RevokeDevice>(*job));
  EXPECT_EQ(std::get<RevokeDevice>(*job).device_id, "bb");
}

TEST(ItemRows, RequestAndViewerRows) {
  std::vector<Row> rows;
  ItemActions actions;
  render_waiting_requests({PendingRow{7, "Bob"}}, rows, actions);
  render_list_rows({ViewerRow{3, "Carol on Firefox"}}, rows, actions);
  ASSERT_EQ(rows.size(), 2u);

  EXPECT_EQ(rows[0].id, "request-7");
  EXPECT_EQ(rows[0].icon, "hand");
  EXPECT_EQ(rows[0].tint, Role::warning);
  EXPECT_EQ(rows[0].title, "Bob");
  EXPECT_EQ(rows[0].description, "Waiting for you to answer");
  ASSERT_EQ(rows[0].controls.size(), 1u);
  ASSERT_EQ(rows[0].controls[0].kind, ControlKind::group);
  const auto& pair = rows[0].controls[0].children;
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0].id, "deny-7");
  EXPECT_EQ(pair[0].style, Style::ghost);
  EXPECT_EQ(pair[1].id, "allow-7");
  EXPECT_EQ(pair[1].style, Style::primary);

  EXPECT_EQ(rows[1].id, "viewer-3");
  EXPECT_EQ(rows[1].icon, "monitor-smartphone");
  EXPECT_EQ(rows[1].tint, Role::primary);
  EXPECT_EQ(rows[1].title, "Carol on Firefox");
  EXPECT_EQ(rows[1].description, "");
  ASSERT_EQ(rows[1].controls.size(), 1u);
  EXPECT_EQ(rows[1].controls[0].id, "end-3");
  EXPECT_EQ(rows[1].controls[0].label, "End");
}

TEST(ItemRows, NotificationDeviceRows) {
  PushDevice device;
  device.subscription.id = "s1";
  device.subscription.device = "Pixel";
  device.label = "Messages" + std::string(kDot) + "guest";
  std::vector<Row> rows;
  ItemActions actions;
  render_notification_devices({device}, rows, actions);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "push-s1");
  EXPECT_EQ(rows[0].icon, "smartphone");
  EXPECT_EQ(rows[0].title, "Pixel");
  EXPECT_EQ(rows[0].description, device.label);
  const Control* test = find_control(rows[0].controls, "test-s1");
  const Control* off = find_control(rows[0].controls, "off-s1");
  ASSERT_NE(test, nullptr);
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(test->label, "Test");
  EXPECT_EQ(test->tooltip, "Send a test to Pixel");
  EXPECT_EQ(off->kind, ControlKind::icon_button);
  EXPECT_EQ(off->icon, "trash");
  EXPECT_EQ(off->label, "");
  EXPECT_EQ(off->tooltip, "Stop notifying Pixel");
  ASSERT_NE(actions.find("test-s1"), nullptr);
  EXPECT_EQ(std::get<TestNotification>(*actions.find("test-s1")).device_id, "s1");
  EXPECT_EQ(std::get<StopNotifications>(*actions.find("off-s1")).device_id, "s1");
}

class NoticeHooks final : public AppHooks {
 public:
  bool quitting() const override { return false; }
  bool window_open(WindowId window) const override { return window == 1; }
  void show_notice(WindowId, Notice notice) override { notices.push_back(std::move(notice)); }
  void refresh_host_state() override {}
  std::vector<Notice> notices;
};

struct Runner {
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  std::shared_ptr<FakeBackground> background = std::make_shared<FakeBackground>();
  NoticeHooks hooks;
  std::shared_ptr<AppContext> app = std::make_shared<AppContext>(AppContext{ui, background, &hooks});
  std::vector<std::string> calls;
  std::vector<uint64_t> requests_there{7};
  size_t devices_took = 1;

  std::shared_ptr<const JobOps> ops() {
    JobOps o;
    o.decide_request = [this](uint64_t id, bool allow) -> Result<std::string> {
      calls.push_back("decide " + std::to_string(id) + (allow ? " allow" : " deny"));
      for (uint64_t there : requests_there) {
        if (there == id) return std::string(allow ? "Let in." : "Turned away.");
      }
      return make_error("that request has already gone");
    };
    o.disconnect = [this](std::optional<uint64_t> v) -> Result<std::string> {
      calls.push_back("disconnect " + std::to_string(v.value_or(0)));
      return std::string("Disconnected.");
    };
    o.revoke_device = [this](const std::optional<std::string>& id) -> Result<std::string> {
      calls.push_back("revoke " + id.value_or("all"));
      return std::string("Revoked. That device lost access.");
    };
    o.push_test = [this](const std::optional<std::string>& id) -> Result<size_t> {
      calls.push_back("test " + id.value_or("all"));
      return devices_took;
    };
    o.push_unsubscribe = [this](std::string_view id) -> Result<bool> {
      calls.push_back("off " + std::string(id));
      return true;
    };
    return std::make_shared<const JobOps>(std::move(o));
  }

  // One click through to its notice; none when the id drew nothing.
  std::optional<Notice> click(const ItemActions& actions, std::string_view id) {
    const size_t before = hooks.notices.size();
    const size_t calls_before = calls.size();
    if (!actions.click(id, app, 1, ops())) return std::nullopt;
    EXPECT_EQ(calls.size(), calls_before) << "nothing runs inside the handler";
    ui->run_ready();
    EXPECT_TRUE(background->run_oldest());
    ui->run_ready();
    if (hooks.notices.size() != before + 1) return std::nullopt;
    return hooks.notices.back();
  }
};

TEST(ItemRows, ClicksRunTheJobDrawnWithTheRow) {
  Runner r;
  std::vector<Row> rows;
  ItemActions drawn;
  render_waiting_requests({PendingRow{7, "Bob"}}, rows, drawn);
  render_list_rows({ViewerRow{3, "Carol"}}, rows, drawn);
  render_revocable_rows({DeviceRow{"aa", "Laptop", "full control", 5000, false}}, 1000, rows, drawn);
  PushDevice device;
  device.subscription.id = "s1";
  render_notification_devices({device}, rows, drawn);

  struct Case {
    const char* id;
    const char* call;
    Notice notice;
  };
  const Case cases[] = {
      {"allow-7", "decide 7 allow", {Notice::Kind::success, "Let in."}},
      {"deny-7", "decide 7 deny", {Notice::Kind::success, "Turned away."}},
      {"end-3", "disconnect 3", {Notice::Kind::success, "Disconnected."}},
      {"revoke-aa", "revoke aa", {Notice::Kind::success, "Revoked. That device lost access."}},
      {"test-s1", "test s1", {Notice::Kind::success, "Sent. Check that device."}},
      {"off-s1", "off s1", {Notice::Kind::success, "Notifications off for that device."}},
  };
  for (const auto& c : cases) {
    r.calls.clear();
    auto notice = r.click(drawn, c.id);
    ASSERT_TRUE(notice) << c.id;
    EXPECT_EQ(*notice, c.notice) << c.id;
    EXPECT_EQ(r.calls, std::vector<std::string>{c.call}) << c.id;
  }

  // An id no row drew starts nothing.
  r.calls.clear();
  EXPECT_FALSE(r.click(drawn, "allow-8"));
  EXPECT_FALSE(r.click(drawn, "pass-aa"));
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(r.background->queued(), 0u);
}

TEST(ItemRows, AGoneItemGetsItsOwnAnswerNeverTheOneInItsPlace) {
  Runner r;
  std::vector<Row> rows;
  ItemActions drawn;
  render_waiting_requests({PendingRow{7, "Bob"}}, rows, drawn);
  // Request 7 was answered elsewhere and 8 now holds the list's first place.
  r.requests_there = {8};
  std::vector<Row> later_rows;
  ItemActions later;
  render_waiting_requests({PendingRow{8, "Dan"}}, later_rows, later);

  auto notice = r.click(drawn, "allow-7");
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, (Notice{Notice::Kind::error, "that request has already gone"}));
  EXPECT_EQ(r.calls, std::vector<std::string>{"decide 7 allow"});
  EXPECT_FALSE(r.click(drawn, "allow-8"));
  EXPECT_EQ(r.calls.size(), 1u);
}

}  // namespace
}  // namespace quelt::app
