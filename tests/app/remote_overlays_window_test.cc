// The remote view's question cards, chat column and display strip as a new
// user meets them, in the app's real window on Xvfb against a real
// `quelt-host --test` opened as its owner: an agent's confirm waits until
// its card over the screen is answered, a chat line goes to a guest's
// viewer and its reply comes back under the guest's name, and the strip
// shows both test displays and switches the streamed one.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <future>

#include "access/links.h"
#include "app/qt/remote_ask_cards.h"
#include "app/qt/remote_display_strip.h"
#include "messages/client_msg.h"
#include "platform/process.h"
#include "testing/xvfb.h"
#include "tests/app/app_on_host.h"

namespace quelt::app::qt {
namespace {

using json = nlohmann::ordered_json;

// One request to the agent API with the owner's token; the status and body.
std::pair<int, std::string> act(const std::string& base, const std::string& body) {
  ProcessCommand c;
  c.program = "curl";
  c.args = {"-sS",
            "--max-time",
            "30",
            "-w",
            "\n%{http_code}",
            "-X",
            "POST",
            "--data-binary",
            body,
            "-H",
            "Content-Type: application/json",
            "-H",
            std::string("Authorization: Bearer ") + viewer::kToken,
            base + "/agent/v1/act"};
  auto ran = process_run(c);
  if (!ran) return {-1, ran.message()};
  const std::string out = ran->out;
  const auto nl = out.rfind('\n');
  if (nl == std::string::npos) return {-1, out};
  return {std::atoi(out.c_str() + nl + 1), out.substr(0, nl)};
}

// How many of five points across the middle of `r` in `shot` are near `want`:
// the test picture's moving bar covers one at most.
int matching(const QImage& shot, QRect r, QColor want) {
  int n = 0;
  for (int i = 1; i <= 5; ++i) {
    const QColor c = shot.pixelColor(r.x() + r.width() * i / 6, r.y() + r.height() / 2);
    if (std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
        std::abs(c.blue() - want.blue()) < 40)
      ++n;
  }
  return n;
}

TEST(RemoteOverlaysWindow, AnAgentsQuestionChatBothWaysAndTheDisplayStrip) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv mute("QUELT_VIEWER_MUTE", "1");
  testing::ScopedEnv panels("QUELT_APP_PANELS", std::nullopt);
  viewer::Host host;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  host.start();
  testing::ScopedEnv connect("QUELT_APP_CONNECT", host.address());
  testing::ScopedEnv token("QUELT_APP_TOKEN", viewer::kToken);

  static int argc = 1;
  static char name[] = "quelt-remote-overlays-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    AppOnHost app(qt, host);
    ASSERT_TRUE(app.ready());
    remote::RemoteView& view = app.open().view();
    ASSERT_TRUE(pump_until([&] { return view.is_owner(); })) << "opened with the owner's token";
    auto find = [&](const std::string& id) { return app.window().findChild<QWidget*>(QString::fromStdString(id)); };

    // An agent's confirm waits for the owner; its card shows over the screen.
    auto [code, body] = act(host.address(), R"({"action":"confirm","text":"Delete the old backups?","wait_ms":0})");
    ASSERT_EQ(code, 200) << body;
    const std::string qid = std::to_string(json::parse(body)["id"].get<uint64_t>());
    ASSERT_TRUE(pump_until([&] { return find("ask-" + qid) && find("ask-" + qid)->isVisible(); }))
        << view.agent_asks().size() << host.log();
    QWidget* card = find("ask-" + qid);
    EXPECT_EQ(card->findChild<QLabel*>("ask-title")->text(), "An agent asks");
    EXPECT_EQ(card->findChild<QLabel*>("ask-text")->text(), "Delete the old backups?");
    QWidget* screen = app.screen();
    QWidget* card_body = static_cast<ShadowedCard*>(card)->body();
    const QRect on_screen(card_body->mapTo(screen, QPoint(0, 0)), card_body->size());
    EXPECT_TRUE(screen->rect().contains(on_screen)) << "over the remote screen";
    EXPECT_EQ(on_screen.topLeft(), QPoint(11, 11)) << "0.75 rem from the top left";
    auto waiting = std::async(std::launch::async, [&] {
      return act(host.address(), R"({"action":"check_answer","id":)" + qid + R"(,"wait_ms":20000})");
    });
    auto* allow = app.window().findChild<QPushButton*>(QString::fromStdString("ask-" + qid + "-Allow"));
    ASSERT_TRUE(allow);
    QTest::mouseClick(allow, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto [answered_code, answered] = waiting.get();
    EXPECT_EQ(answered_code, 200);
    const json reply = json::parse(answered, nullptr, false);
    EXPECT_EQ(reply.value("kind", ""), "confirm") << answered;
    EXPECT_EQ(reply.value("approved", false), true) << answered;
    EXPECT_TRUE(pump_until([&] { return find("ask-" + qid) == nullptr; })) << "answered, the card goes";

    // A guest's viewer on a link of its own; a line typed in the chat column reaches it.
    auto link = access_create_link(host.config() / "access.json", 900, std::chrono::hours(1), Scope{}, std::nullopt);
    ASSERT_TRUE(link) << link.message();
    auto guest_target = viewer::parse_target(host.address() + "#l=" + link->token);
    ASSERT_TRUE(guest_target);
    auto rt = std::move(Runtime::build(1).value());
    std::optional<viewer::Viewer> guest(viewer::viewer_spawn(*rt, *guest_target));
    ASSERT_TRUE(pump_until([&] { return std::holds_alternative<viewer::LinkLive>(guest->shared()->link_state.get()); }))
        << viewer::link_text(guest->shared()->link_state.get()) << host.log();
    QTest::mouseClick(app.window().findChild<QPushButton*>("remote-chat"), Qt::LeftButton);
    auto* note = app.window().findChild<QLabel*>("remote-chat-note");
    ASSERT_TRUE(note && note->isVisible()) << "an empty chat shows its note";
    auto* input = app.window().findChild<QLineEdit*>("chat-input");
    ASSERT_TRUE(input && input->isVisible());
    QTest::keyClicks(input, QStringLiteral("hello from the app"));
    QTest::keyClick(input, Qt::Key_Return);
    std::vector<json> heard;
    ASSERT_TRUE(pump_until([&] {
      for (auto& e : guest->shared()->events.drain_json()) heard.push_back(e);
      return std::any_of(heard.begin(), heard.end(), [](const json& e) {
        return e.value("t", "") == "chat" && e.value("text", "") == "hello from the app";
      });
    })) << json(heard).dump();
    auto lines = [&] { return find("remote-chat-lines")->findChildren<QWidget*>("chat-line"); };
    ASSERT_TRUE(pump_until([&] { return lines().size() == 1; }));
    EXPECT_EQ(lines()[0]->findChild<QLabel*>("chat-from")->text(), "You");
    guest->send(messages::client::Chat{"hello back"});
    ASSERT_TRUE(pump_until([&] { return lines().size() == 2; })) << host.log();
    QWidget* theirs = lines()[1];
    auto* from = theirs->findChild<QLabel*>("chat-from");
    auto* text = theirs->findChild<QLabel*>("chat-text");
    EXPECT_EQ(text->text(), "hello back");
    EXPECT_NE(from->text(), "You");
    EXPECT_FALSE(from->text().isEmpty()) << "under the guest's name";
    EXPECT_EQ(from->geometry().left(), 0) << "on the left";
    EXPECT_FALSE(note->isVisible());
    guest.reset();

    // The strip: both test displays, their previews in their colours.
    const auto entries = app.engine()->host.display_entries();
    ASSERT_EQ(entries.size(), 2u);
    auto tile = [&](size_t i) {
      return app.window().findChild<DisplayTile*>(QStringLiteral("thumb-%1").arg(entries[i].id));
    };
    ASSERT_TRUE(pump_until([&] {
      return tile(0) && tile(1) && !tile(0)->picture().isNull() && !tile(1)->picture().isNull();
    })) << view.thumbs().size()
        << " previews";
    EXPECT_EQ(tile(0)->width(), 128) << "640 x 360";
    const QColor colours[] = {QColor(30, 80, 200), QColor(89, 160, 30)};
    QImage shot;
    auto shows_both = [&] {
      shot = QGuiApplication::primaryScreen()->grabWindow(app.window().winId()).toImage();
      for (size_t i = 0; i < 2; ++i) {
        const QRect r(tile(i)->mapTo(&app.window(), QPoint(0, 0)), tile(i)->size());
        if (matching(shot, r.adjusted(3, 3, -3, -3), colours[i]) < 3) return false;
      }
      return true;
    };
    EXPECT_TRUE(pump_until(shows_both, std::chrono::seconds(20)));
    // The streamed displays' tiles in the primary colour, the others in the border colour.
    const QColor primary = qcolor(Mode::light, Role::primary), plain = qcolor(Mode::light, Role::border);
    auto streamed = [&](uint32_t id) {
      for (const auto& d : app.engine()->host.displays())
        if (d.id == id) return true;
      return false;
    };
    ASSERT_TRUE(streamed(entries[0].id)) << "the first display is shown at the start";
    EXPECT_EQ(tile(0)->border(), primary);
    EXPECT_EQ(tile(1)->border(), streamed(entries[1].id) ? primary : plain);

    // The second tile: the host streams that display alone, and the border moves.
    QTest::mouseClick(tile(1), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] {
      const auto streamed = app.engine()->host.displays();
      return streamed.size() == 1 && streamed[0].id == entries[1].id;
    })) << host.log();
    ASSERT_TRUE(pump_until([&] { return tile(0) && tile(0)->border() == plain; }));
    EXPECT_EQ(tile(1)->border(), primary);
    EXPECT_TRUE(pump_until([&] { return view.layout().size() == 1; }));
    app.open().closed();
    ASSERT_TRUE(pump_until([&] { return app.root().screen_count() == 0; }));
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt
