// The four lists' rows in a window on a real X server (Xvfb), fed by the
// app's Store mirroring a real `quelt-host --test` on the same folder; the
// buttons are clicked by their ids and run the real operations: a waiting
// viewer let in and then ended, a test notification taken by a push service
// on loopback, a device's notifications turned off.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <fstream>

#include "app/item_rows.h"
#include "app/qt/page_view.h"
#include "app/qt/theme.h"
#include "app/store.h"
#include "base/runtime.h"
#include "push/post.h"
#include "push/store.h"
#include "push/test_decrypt.h"
#include "push/test_push_service.h"
#include "testing/xvfb.h"
#include "tests/app/page_window.h"
#include "tests/app/window_testing.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::app::qt {
namespace {

TEST(ItemRowsWindow, TheStoresListsAndTheirButtons) {
  TestDisplay display;
  QUELT_NEED_XVFB(display.x);
  viewer::Host host;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  std::ofstream(host.config() / "settings.json") << R"({"ask_everyone": true})";
  // The devices' pushes go to a push service on loopback, sealed to these browsers' keys.
  push::PushService service({201});
  push::push_set_test_connector("127.0.0.1", service.port(), service.ca());
  const push::Browser browsers[2];
  push::PushStore devices;
  for (size_t i = 0; i < 2; ++i) {
    const std::string id = i == 0 ? "dev-a" : "dev-b";
    auto& s = devices.subscriptions.emplace_back(browsers[i].sub("https://fcm.googleapis.com/fcm/send/" + id, ""));
    s.id = id;
    s.key = "k" + s.id;
    s.device = i == 0 ? "Pixel" : "Tablet";
    s.owner = i == 0;
    s.kinds = {true, true, true};
    // A way in that holds for as long as the host runs: the host forgets the others.
    s.credential = push::credential_to_json({push::PushCredential::Form::tailnet, ""});
  }
  ASSERT_TRUE(push::push_store_save(devices));
  host.start();

  static int argc = 1;
  static char name[] = "quelt-item-rows-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    PageWindowParts parts(qt);
    auto& store = parts.store;
    auto& context = parts.context;
    auto& ops = parts.ops;
    auto& notices = parts.notices;

    ItemActions drawn;
    auto* view = new PageView([&](std::string_view id, std::string_view) { drawn.click(id, context, 1, ops); });
    view->set_look(Mode::light, 14);
    view->resize(900, 800);
    // Every Store change draws the four lists again, as the pages do.
    auto draw = [&] {
      const HostSnapshot& s = store->snapshot();
      ItemActions next;
      std::vector<Row> requests, viewers, passes, pushes;
      render_waiting_requests(s.pending, requests, next);
      render_list_rows(s.viewers, viewers, next);
      render_revocable_rows(s.devices, s.now, passes, next);
      render_notification_devices(s.push_devices, pushes, next);
      Page page = page_frame("Rows", "");
      for (auto* rows : {&requests, &viewers, &passes, &pushes}) {
        if (!rows->empty()) page.sections.push_back(card(std::move(*rows)));
      }
      drawn = std::move(next);
      view->render(page);
    };
    store->observe(draw);
    draw();
    view->show();

    auto widget = [&](const std::string& id) {
      return view->widget()->findChild<QAbstractButton*>(QString::fromStdString(id));
    };
    auto notice = [&](const Notice& want) {
      return pump_until([&] { return !notices.notices.empty() && notices.notices.back() == want; });
    };

    ASSERT_TRUE(pump_until([&] { return widget("off-dev-a") != nullptr && widget("test-dev-b") != nullptr; }));
    auto runtime = std::move(Runtime::build(2).value());
    auto target = viewer::parse_target(host.address() + "#t=" + viewer::kToken);
    ASSERT_TRUE(target);
    std::optional<viewer::Viewer> v(viewer::viewer_spawn(*runtime, *target));
    ASSERT_TRUE(pump_until([&] { return store->snapshot().pending.size() == 1; })) << host.log();
    const std::string request = std::to_string(store->snapshot().pending[0].id);
    ASSERT_TRUE(pump_until([&] { return widget("allow-" + request) != nullptr; }));
    widget("allow-" + request)->click();
    EXPECT_TRUE(notice({Notice::Kind::success, "Let in."})) << host.log();
    EXPECT_TRUE(pump_until([&] { return std::holds_alternative<viewer::LinkLive>(v->shared()->link_state.get()); }));

    ASSERT_TRUE(pump_until([&] { return store->snapshot().viewers.size() == 1; })) << host.log();
    const std::string end = "end-" + std::to_string(store->snapshot().viewers[0].id);
    ASSERT_TRUE(pump_until([&] { return widget(end) != nullptr; }));
    widget(end)->click();
    EXPECT_TRUE(notice({Notice::Kind::success, "Disconnected."})) << host.log();
    EXPECT_TRUE(pump_until([&] { return widget(end) == nullptr; })) << "the row goes at the next refresh";

    auto ids = [&] {
      std::string all;
      for (auto* b : view->widget()->findChildren<QAbstractButton*>()) all += b->objectName().toStdString() + " ";
      return all + "| devices " + std::to_string(store->snapshot().push_devices.size());
    };
    ASSERT_TRUE(pump_until([&] { return widget("test-dev-b") != nullptr; })) << ids();
    widget("test-dev-b")->click();
    EXPECT_TRUE(notice({Notice::Kind::success, "Sent. Check that device."}));
    const auto pushed = service.received();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].target, "/fcm/send/dev-b");
    const std::string opened = push::decrypt(pushed[0].body, browsers[1].scalar, browsers[1].point, browsers[1].auth);
    EXPECT_NE(opened.find("Notifications work on this device."), std::string::npos) << opened;

    ASSERT_TRUE(pump_until([&] { return widget("off-dev-a") != nullptr; })) << ids();
    widget("off-dev-a")->click();
    EXPECT_TRUE(notice({Notice::Kind::success, "Notifications off for that device."}));
    EXPECT_TRUE(pump_until([&] { return widget("off-dev-a") == nullptr; }));
    auto left = push::push_store_load();
    ASSERT_EQ(left.subscriptions.size(), 1u);
    EXPECT_EQ(left.subscriptions[0].id, "dev-b");
    EXPECT_NE(widget("test-dev-b"), nullptr);

    v.reset();
    delete view;
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt
