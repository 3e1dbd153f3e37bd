// The question cards over the remote screen, the display strip under it
// and the chat column beside it, offscreen and found by objectName: what
// the host says goes through the view's own drain; clicks reach the
// command queue.
#include "app/qt/remote_ask_cards.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include "app/fake_executor.h"
#include "app/qt/remote_display_strip.h"
#include "app/qt/remote_view.h"
#include "app/qt/test_app.h"
#include "app/qt/test_remote_rig.h"
#include "app/qt/theme.h"
#include "app/remote/remote_view.h"
#include "app/remote/sent_testing.h"
#include "testing/temp_dir.h"

namespace quelt::app::qt {
namespace {

namespace server = messages::server;
using Choices = std::optional<std::vector<std::string>>;

using json = nlohmann::ordered_json;

messages::DisplayEntry display(uint32_t id, uint64_t w, uint64_t h) {
  messages::DisplayEntry e;
  e.id = id;
  e.width = w;
  e.height = h;
  return e;
}

// The remote view on Qt over a viewer of the test's own, Live.
struct OverScreen : RemoteRig {
  explicit OverScreen(bool owner = true, std::vector<messages::DisplayEntry> entries = {display(1, 1920, 1080)}) {
    apply_theme(qt, Mode::light, 14);
    open_desk(960, 600);
    messages::server::Welcome w;
    w.session = 7;
    w.perms.owner = owner;
    shared->host.set_welcome(w);
    std::vector<viewer::RemoteDisplay> streams;
    for (const auto& e : entries)
      streams.push_back({e.id, static_cast<uint32_t>(e.width), static_cast<uint32_t>(e.height)});
    shared->host.set_displays(streams, entries);
    shared->link_state.set(viewer::LinkLive{});
    settle();
    queue->take_all();
  }
  ~OverScreen() {
    open.reset();
    settle();
  }
  void settle() {
    ui->run_ready();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void say(messages::ServerMsg msg) {
    shared->events.push(std::move(msg));
    settle();
  }
  template <class T = QWidget>
  T* find(const QString& id) const {
    return window.findChild<T*>(id);
  }
  QStringList buttons(const QString& card) const {
    QStringList out;
    if (auto* c = find(card))
      for (auto* b : c->findChildren<QPushButton*>()) out << b->objectName();
    return out;
  }
  std::vector<json> messages() { return remote::sent_controls(*queue); }
};

TEST(RemoteAskCardsWidget, CardsByKindWithTheOwnersButtons) {
  OverScreen s;
  EXPECT_FALSE(s.find("remote-asks")->isVisible()) << "no question, no panel";
  s.say(server::AgentAsk{3, "consent", "Sign in to <b>mail</b> [Yes] [No]", Choices{{"Yes", "No"}}});
  s.say(server::AgentAsk{4, "confirm", "Delete the backups?", std::nullopt});
  s.say(server::AgentAsk{0, "help", "Solve it", std::nullopt});
  QWidget* panel = s.find("remote-asks");
  ASSERT_TRUE(panel && panel->isVisible());
  EXPECT_EQ(panel->parentWidget(), s.find("remote-screen")) << "over the screen";
  // Bodies 0.75 rem from the screen's top left, 340/14 rem wide.
  auto* consent = s.find<ShadowedCard>("ask-3");
  ASSERT_TRUE(consent);
  const QRect body(consent->body()->mapTo(s.find("remote-screen"), QPoint(0, 0)), consent->body()->size());
  EXPECT_EQ(body.topLeft(), QPoint(11, 11));
  EXPECT_EQ(body.width(), 340);
  EXPECT_EQ(consent->findChild<QLabel*>("ask-title")->text(), "An agent wants to sign in");
  auto* text = consent->findChild<QLabel*>("ask-text");
  EXPECT_EQ(text->text(), "Sign in to <b>mail</b>");
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  EXPECT_EQ(s.buttons("ask-3"), (QStringList{"ask-3-Yes", "ask-3-No", "ask-3-Deny"}));
  EXPECT_EQ(s.find("ask-4")->findChild<QLabel*>("ask-title")->text(), "An agent asks");
  EXPECT_EQ(s.buttons("ask-4"), (QStringList{"ask-4-Allow", "ask-4-Don't"}));
  EXPECT_EQ(s.find("ask-0")->findChild<QLabel*>("ask-title")->text(), "An agent needs a hand");
  EXPECT_EQ(s.buttons("ask-0"), (QStringList{"ask-0-Done", "ask-0-Can't"}));
  // The cards stack in list order, 0.5 rem between their bodies.
  auto* next = s.find<ShadowedCard>("ask-4");
  const int next_top = next->body()->mapTo(s.find("remote-screen"), QPoint(0, 0)).y();
  EXPECT_EQ(next_top, body.bottom() + 1 + 7);

  QTest::mouseClick(s.find<QPushButton>("ask-3-Yes"), Qt::LeftButton);
  EXPECT_EQ(s.messages(), std::vector<json>{json::parse(R"({"t":"agentAnswer","id":3,"ok":true,"note":"Yes"})")});
  s.settle();
  EXPECT_FALSE(s.find("ask-3")) << "answered, the card goes on the next frame";
  EXPECT_FALSE(s.find("ask-3-Yes"));
  QTest::mouseClick(s.find<QPushButton>("ask-4-Don't"), Qt::LeftButton);
  EXPECT_EQ(s.messages(), std::vector<json>{json::parse(R"({"t":"agentAnswer","id":4,"ok":false,"note":null})")});
}

// The card's clear shadow room passes the pointer on to the screen under
// it; its body keeps it.
TEST(RemoteAskCardsWidget, TheShadowRoomPassesClicksToTheScreenAndTheBodyKeepsThem) {
  OverScreen s;
  s.say(server::AgentAsk{3, "confirm", "Delete the backups?", std::nullopt});
  auto* card = s.find<ShadowedCard>("ask-3");
  ASSERT_TRUE(card && card->isVisible());
  auto events = [&] {
    size_t n = 0;
    for (auto& c : s.queue->take_all()) n += !remote::sent_json(c).has_value();
    return n;
  };
  events();
  const QRect body = card->rect().marginsRemoved(ShadowedCard::kRoom);
  struct Spot {
    const char* where;
    QPoint at;
    bool screen;
  };
  for (const Spot& spot : {Spot{"below the body, in its shadow", QPoint(body.center().x(), body.bottom() + 12), true},
                           Spot{"left of the body", QPoint(body.left() - 6, body.center().y()), true},
                           Spot{"the body's text", QPoint(body.left() + 4, body.top() + 4), false}}) {
    SCOPED_TRACE(spot.where);
    // Delivered as the window system does: to the deepest widget there.
    QWidget* under = card->childAt(spot.at);
    if (under == nullptr) under = card;
    QTest::mouseClick(under, Qt::LeftButton, Qt::NoModifier, under->mapFrom(card, spot.at));
    s.settle();
    if (spot.screen) {
      EXPECT_GT(events(), 0u) << "the screen got the click";
    } else {
      EXPECT_EQ(events(), 0u);
    }
    EXPECT_TRUE(s.find("ask-3")) << "the card stays";
  }
}

TEST(RemoteAskCardsWidget, AViewerWhoIsNotTheOwnerSeesNoButtons) {
  OverScreen s(false);
  s.say(server::AgentAsk{3, "consent", "Sign in", Choices{{"Yes"}}});
  ASSERT_TRUE(s.find("ask-3"));
  EXPECT_TRUE(s.buttons("ask-3").isEmpty());
  EXPECT_TRUE(s.find("ask-3")->isVisible());
}

TEST(RemoteAskCardsWidget, TheCardPaintsItsTwoShadowsBelowItsBody) {
  offscreen_app();
  ShadowedCard card(Mode::light, 10, nullptr);
  card.resize(364, 124);  // a body of 340 x 100
  QImage out(card.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  card.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
  const QRect body = card.rect().marginsRemoved(ShadowedCard::kRoom);
  auto alpha = [&](int x, int y) { return qAlpha(out.pixel(x, y)); };
  // Under the body's middle both shadows darken; further down only the
  // wide one, fading; faint above the body's top, nothing at the far corners.
  const int mid = body.center().x();
  EXPECT_GT(alpha(mid, body.bottom() + 2), alpha(mid, body.bottom() + 12));
  EXPECT_GT(alpha(mid, body.bottom() + 12), 0);
  EXPECT_LE(alpha(mid, body.bottom() + 2), 2 * 26);  // two layers at 10 % at most
  EXPECT_LT(alpha(mid, body.top() - 1), alpha(mid, body.bottom() + 1)) << "the shadows sit low";
  EXPECT_EQ(alpha(0, card.height() - 1), 0);
  EXPECT_LT(alpha(body.left() - 6, body.center().y()), alpha(mid, body.bottom() + 4));
  // The body itself: the popover fill inside its border.
  EXPECT_EQ(QColor(out.pixel(mid, body.center().y())), qcolor(Mode::light, Role::background));
}

TEST(RemoteDisplayStripWidget, TilesFromTwoDisplaysWithTheShownOneBordered) {
  {
    OverScreen one;
    EXPECT_FALSE(one.find("remote-strip")->isVisible()) << "one display: no strip";
  }
  OverScreen s(true, {display(1, 1920, 1080), display(2, 1080, 1920), display(3, 1920, 0)});
  // Streaming display 2 alone.
  s.shared->host.set_displays({viewer::RemoteDisplay{2, 1080, 1920}},
                              std::vector{display(1, 1920, 1080), display(2, 1080, 1920), display(3, 1920, 0)});
  s.settle();
  auto* strip = s.find("remote-strip");
  ASSERT_TRUE(strip && strip->isVisible());
  EXPECT_EQ(strip->height(), 92);
  auto* first = s.find<DisplayTile>("thumb-1");
  auto* second = s.find<DisplayTile>("thumb-2");
  auto* third = s.find<DisplayTile>("thumb-3");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->size(), QSize(128, 72));
  EXPECT_EQ(second->size(), QSize(41, 72)) << "40.5 px, rounded";
  EXPECT_EQ(third->size(), QSize(128, 72)) << "height 0 counts as missing";
  EXPECT_EQ(second->border(), qcolor(Mode::light, Role::primary));
  EXPECT_EQ(first->border(), qcolor(Mode::light, Role::border));
  EXPECT_EQ(first->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(first, Qt::LeftButton);
  EXPECT_EQ(s.messages(), std::vector<json>{json::parse(R"({"t":"selectDisplay","id":1})")});
  s.open->view().toggle_full_screen();
  s.settle();
  EXPECT_FALSE(strip->isVisible()) << "none in full screen";
}

std::string png_base64(QColor colour, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toBase64().toStdString();
}

TEST(RemoteDisplayStripWidget, PreviewsFillTheirTilesAndOversizedOnesAreRefused) {
  OverScreen s(true, {display(1, 640, 360), display(2, 640, 360)});
  s.say(server::Thumbs{
      {{1, png_base64(QColor(200, 30, 30), {320, 180})}, {2, png_base64(QColor(30, 200, 30), {4000, 2000})}}});
  auto* first = s.find<DisplayTile>("thumb-1");
  auto* second = s.find<DisplayTile>("thumb-2");
  ASSERT_TRUE(first && second);
  ASSERT_FALSE(first->picture().isNull());
  const QImage shot = first->grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)), QColor(200, 30, 30));
  EXPECT_TRUE(second->picture().isNull()) << "larger than its display: not decoded";
  const QImage black = second->grab().toImage();
  EXPECT_EQ(QColor(black.pixel(black.width() / 2, black.height() / 2)), QColor(Qt::black));
  EXPECT_TRUE(preview_image("not a png", 640, 360).isNull());
}

TEST(RemoteChatColumn, TheNoteUntilSomeoneWritesThenOwnLinesAtTheRight) {
  OverScreen s;
  QTest::mouseClick(s.find<QPushButton>("remote-chat"), Qt::LeftButton);
  s.settle();
  auto* note = s.find<QLabel>("remote-chat-note");
  ASSERT_TRUE(note && note->isVisible());
  EXPECT_EQ(note->text(), "Messages go to everyone viewing this computer, and to the person at it.");
  EXPECT_TRUE(s.find("remote-chat-lines")->findChildren<QWidget*>("chat-line").isEmpty());
  EXPECT_EQ(s.find("remote-panes")->width(), 280) << "20 rem";

  s.say(server::Chat{"Ann", 8, "hi"});
  s.say(server::Chat{"someone", 7, "hello back"});
  EXPECT_FALSE(note->isVisible());
  const auto lines = s.find("remote-chat-lines")->findChildren<QWidget*>("chat-line");
  ASSERT_EQ(lines.size(), 2);
  auto from = [&](int i) { return lines[i]->findChild<QLabel*>("chat-from"); };
  auto text = [&](int i) { return lines[i]->findChild<QLabel*>("chat-text"); };
  EXPECT_EQ(from(0)->text(), "Ann");
  EXPECT_EQ(from(1)->text(), "You");
  EXPECT_EQ(text(1)->text(), "hello back");
  // Own lines keep their size at the line's right edge; the others, with no
  // alignment of their own, span the line.
  EXPECT_EQ(text(1)->geometry().right(), lines[1]->width() - 1);
  EXPECT_EQ(from(1)->geometry().right(), lines[1]->width() - 1);
  EXPECT_GT(text(1)->geometry().left(), 0);
  EXPECT_EQ(text(0)->geometry().left(), 0);
  EXPECT_EQ(text(0)->geometry().right(), lines[0]->width() - 1);
}

}  // namespace
}  // namespace quelt::app::qt
