// The remote screen's drawing offscreen over a viewer of the test's own:
// the connection overlay, the displays' pictures and the frame cache, the
// fading strokes, sharp patches and the drop overlay, checked on grab().
#include "app/qt/remote_paint.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include "app/fake_executor.h"
#include "app/qt/remote_screen.h"
#include "app/qt/remote_view.h"
#include "app/qt/test_app.h"
#include "app/qt/test_remote_rig.h"
#include "app/remote/remote_view.h"
#include "app/remote/sent_testing.h"
#include "testing/temp_dir.h"

namespace quelt::app::qt {
namespace {

using namespace std::chrono_literals;

viewer::PictureRef solid(uint32_t w, uint32_t h, QRgb colour) {
  auto p = std::make_shared<viewer::Picture>();
  p->width = w;
  p->height = h;
  p->bgra.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < p->bgra.size(); i += 4) {
    p->bgra[i] = static_cast<uint8_t>(qBlue(colour));
    p->bgra[i + 1] = static_cast<uint8_t>(qGreen(colour));
    p->bgra[i + 2] = static_cast<uint8_t>(qRed(colour));
    p->bgra[i + 3] = 255;
  }
  return p;
}

std::vector<uint8_t> png_of(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {bytes.begin(), bytes.end()};
}

// A PNG whose header declares `w` × `h` pixels and holds no picture data.
std::vector<uint8_t> png_header(uint32_t w, uint32_t h) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
  std::vector<uint8_t> chunk = {'I', 'H', 'D', 'R'};
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<uint8_t>(v >> s));
  chunk.insert(chunk.end(), {8, 6, 0, 0, 0});
  const uLong crc = crc32(0, chunk.data(), static_cast<uInt>(chunk.size()));
  out.insert(out.end(), chunk.begin(), chunk.end());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
  return out;
}

bool near(QColor a, QColor b, int tolerance = 12) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

struct Paint : RemoteRig {
  Paint() {
    open_desk(1000, 400);
    settle();
  }
  void settle() {
    ui->run_ready();
    QApplication::processEvents();
  }
  RemoteScreen* screen() const { return window.findChild<RemoteScreen*>(QStringLiteral("remote-screen")); }
  template <class T = QWidget>
  T* find(const char* name) const {
    return window.findChild<T*>(QString::fromLatin1(name));
  }
  QImage shot() {
    settle();
    return screen()->grab().toImage();
  }
  void displays(size_t n) {
    shared->host.set_displays(std::vector<viewer::RemoteDisplay>(n, viewer::RemoteDisplay{0, 1920, 1080, 0, 0, 0, 0}),
                              std::vector<messages::DisplayEntry>(n));
  }
};

TEST(RemotePaint, ConnectingShowsItsTextOnBlack) {
  Paint p;
  auto* overlay = p.find("connection-overlay");
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(p.find<QLabel>("connection-text")->text(), QStringLiteral("Connecting\u2026"));
  EXPECT_FALSE(p.find("token-hint")->isVisible());
  EXPECT_FALSE(p.find("token-connect")->isVisible());
  const QImage shot = p.shot();
  EXPECT_EQ(shot.pixelColor(3, 3), QColor(Qt::black));
  p.shared->link_state.set(viewer::LinkLive{});
  p.settle();
  EXPECT_FALSE(overlay->isVisible());
}

TEST(RemotePaint, RefusedShowsTheTokenPromptOnlyWhenAsked) {
  Paint p;
  p.shared->link_state.set(viewer::LinkRefused{"desk didn't take that access token."});
  p.settle();
  auto* text = p.find<QLabel>("connection-text");
  EXPECT_EQ(text->text(), QStringLiteral("desk didn't take that access token."));
  EXPECT_NE(text->styleSheet().indexOf(QStringLiteral("rgba")), -1);
  EXPECT_EQ(text->styleSheet().indexOf(QStringLiteral("0.8")), -1) << "the danger colour, not the white";
  EXPECT_FALSE(p.find("token-hint")->isVisible());
  EXPECT_FALSE(p.find("token-connect")->isVisible());

  p.shared->ask_token.store(true);
  p.shared->events.push(messages::ServerMsg(messages::server::Codec{"h264"}));  // any change: the view looks again
  p.settle();
  auto* hint = p.find<QLabel>("token-hint");
  ASSERT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->textFormat(), Qt::PlainText);
  EXPECT_TRUE(hint->text().startsWith(QStringLiteral("Paste its access token: on desk, Quelt \u203a Settings")));
  EXPECT_TRUE(p.find("token-connect")->isVisible());
  EXPECT_TRUE(p.open->view().token_prompted()) << "the field took the focus once";

  std::vector<std::string> tokens;
  p.open->connect_with_token = [&](std::string t) { tokens.push_back(std::move(t)); };
  p.find<QLineEdit>("token-input")->setText(QStringLiteral("   "));
  QTest::mouseClick(p.find("token-connect"), Qt::LeftButton);
  EXPECT_TRUE(tokens.empty());
  p.find<QLineEdit>("token-input")->setText(QStringLiteral(" tok-1 "));
  QTest::mouseClick(p.find("token-connect"), Qt::LeftButton);
  EXPECT_EQ(tokens, std::vector<std::string>{"tok-1"});
}

TEST(RemotePaint, TwoDisplaysTwoPicturesAndANewFrameReleasesOnlyItsSlot) {
  Paint p;
  p.displays(2);
  p.shared->link_state.set(viewer::LinkLive{});
  auto red = solid(64, 36, qRgb(220, 30, 30)), green = solid(64, 36, qRgb(30, 200, 40));
  p.shared->frames.set(0, red);
  p.shared->frames.set(1, green);
  QImage shot = p.shot();
  const auto rects = p.open->view().layout();
  ASSERT_EQ(rects.size(), 2u);
  auto centre = [&](size_t k) {
    return QPoint(static_cast<int>(rects[k].x + rects[k].w / 2), static_cast<int>(rects[k].y + rects[k].h / 2));
  };
  EXPECT_TRUE(near(shot.pixelColor(centre(0)), QColor(220, 30, 30))) << shot.pixelColor(centre(0)).name().toStdString();
  EXPECT_TRUE(near(shot.pixelColor(centre(1)), QColor(30, 200, 40)));
  EXPECT_EQ(shot.pixelColor(static_cast<int>(rects[0].x + rects[0].w / 2), 1), QColor(Qt::black)) << "above: black";
  // Held by the test, the engine's slot and the screen's cache.
  EXPECT_EQ(red.use_count(), 3);
  EXPECT_EQ(green.use_count(), 3);
  auto blue = solid(64, 36, qRgb(20, 40, 230));
  p.shared->frames.set(1, blue);
  shot = p.shot();
  EXPECT_TRUE(near(shot.pixelColor(centre(1)), QColor(20, 40, 230)));
  EXPECT_EQ(green.use_count(), 1) << "slot 1's old picture let go";
  EXPECT_EQ(red.use_count(), 3) << "slot 0's kept";
  // A picture whose buffer is short is not drawn.
  auto shortened = std::make_shared<viewer::Picture>(*solid(64, 36, qRgb(255, 255, 255)));
  shortened->bgra.resize(100);
  p.shared->frames.set(0, shortened);
  shot = p.shot();
  EXPECT_FALSE(near(shot.pixelColor(centre(0)), QColor(255, 255, 255)));
  EXPECT_TRUE(picture_image(viewer::Picture{0, 0, {}, 1}).isNull());
}

TEST(RemotePaint, StrokesFadeFromFiveSecondsAndADotForOnePoint) {
  Paint p;
  p.displays(1);
  p.shared->link_state.set(viewer::LinkLive{});
  p.settle();
  const auto r = p.open->view().layout()[0];
  const QPoint at(static_cast<int>(r.x + r.w / 2), static_cast<int>(r.y + r.h / 2));
  p.open->view().begin_stroke(static_cast<float>(at.x()), static_cast<float>(at.y()));  // one point: a dot
  QImage shot = p.shot();
  const QColor full = shot.pixelColor(at);
  EXPECT_TRUE(near(full, QColor(0xff, 0x45, 0x3a), 30)) << full.name().toStdString();
  p.ui->advance(6s);
  shot = p.shot();
  const QColor half = shot.pixelColor(at);
  EXPECT_NEAR(half.red(), 0xff / 2, 25) << half.name().toStdString();
  p.ui->advance(1s);
  shot = p.shot();
  EXPECT_EQ(shot.pixelColor(at), QColor(Qt::black));
  EXPECT_FLOAT_EQ(stroke_fade(5s), 1.0f);
  EXPECT_FLOAT_EQ(stroke_fade(6s), 0.5f);
  EXPECT_FLOAT_EQ(stroke_fade(7s), 0.0f);
}

TEST(RemotePaint, PatchesLandAtTheirScaledPlaceWithTheirAspectAndHugeOnesAreSkipped) {
  Paint p;
  p.displays(1);
  p.shared->link_state.set(viewer::LinkLive{});
  p.shared->frames.set(0, solid(1920, 1080, qRgb(0, 0, 0)));
  QImage patch(200, 100, QImage::Format_RGB32);
  patch.fill(qRgb(250, 250, 0));
  viewer::PicturePatch sharp;
  sharp.picture = std::make_shared<const std::vector<uint8_t>>(png_of(patch));
  sharp.stream = 0;
  // A 200 × 100 picture in a 200 × 200 box at (960, 0): fitted, it fills the
  // box's middle half only.
  sharp.x = 960;
  sharp.y = 0;
  sharp.w = 200;
  sharp.h = 200;
  sharp.fw = 1920;
  sharp.fh = 1080;
  p.shared->frames.add_patch(sharp);
  viewer::PicturePatch huge = sharp;
  huge.picture = std::make_shared<const std::vector<uint8_t>>(png_header(60000, 60000));
  huge.x = 0;
  p.shared->frames.add_patch(huge);
  const QImage shot = p.shot();
  const auto r = p.open->view().layout()[0];
  const double s = r.w / 1920;
  auto at = [&](double x, double y) {
    return shot.pixelColor(static_cast<int>(r.x + x * s), static_cast<int>(r.y + y * s));
  };
  EXPECT_TRUE(near(at(1060, 100), QColor(250, 250, 0))) << "the box's middle";
  EXPECT_TRUE(near(at(1060, 20), QColor(0, 0, 0))) << "above the fitted picture";
  EXPECT_TRUE(near(at(100, 100), QColor(0, 0, 0))) << "the huge patch is skipped";
  EXPECT_EQ(p.screen()->patches().size(), 2u);  // both looked at once, kept for the next paint
  EXPECT_TRUE(patch_image(png_header(60000, 60000), 1920, 1080).isNull());
  EXPECT_TRUE(patch_image(png_header(1921, 10), 1920, 1080).isNull()) << "larger than its frame";
  EXPECT_FALSE(patch_image(png_of(patch), 1920, 1080).isNull());
}

TEST(RemotePaint, DraggedFilesShowTheDropOverlayUntilDropped) {
  Paint p;
  p.displays(1);
  p.shared->link_state.set(viewer::LinkLive{});
  const QImage before = p.shot();
  p.open->view().drag_files();
  const QImage during = p.shot();
  const QPoint border(15, 200);  // on the overlay's 2 px frame, 1 rem in
  EXPECT_NE(during.pixelColor(border), before.pixelColor(border));
  p.open->view().drop_files({});
  const QImage after = p.shot();
  EXPECT_EQ(after.pixelColor(border), before.pixelColor(border));
}

TEST(RemotePaint, InPenModeClicksDrawAndTheToolbarPicksColours) {
  Paint p;
  p.displays(1);
  p.shared->link_state.set(viewer::LinkLive{});
  (void)p.shot();
  EXPECT_FALSE(p.find("pen-toolbar")->isVisible());
  p.open->view().set_pen_mode(true);
  p.open->view().sync_key_hooks();  // any repaint places the toolbar
  p.settle();
  ASSERT_TRUE(p.find("pen-toolbar")->isVisible());
  for (const char* id : {"pen-0", "pen-1", "pen-2", "pen-3", "pen-4", "pen-clear", "pen-done"})
    EXPECT_TRUE(p.find(id)) << id;
  EXPECT_LT(p.find("pen-toolbar")->geometry().left(), 20);
  EXPECT_GT(p.find("pen-toolbar")->geometry().bottom(), p.screen()->height() - 20);
  QTest::mouseClick(p.find("pen-2"), Qt::LeftButton);
  EXPECT_EQ(p.open->view().pen_color(), 2);
  (void)p.queue->take_all();
  const auto r = p.open->view().layout()[0];
  const QPoint at(static_cast<int>(r.x + r.w / 3), static_cast<int>(r.y + r.h / 3));
  QTest::mouseClick(p.screen(), Qt::LeftButton, Qt::NoModifier, at);
  size_t annotations = 0, inputs = 0;
  for (auto& c : p.queue->take_all()) {
    if (std::holds_alternative<viewer::command::Input>(c)) ++inputs;
    if (auto j = remote::sent_json(c); j && (*j)["t"] == "annotate") ++annotations;
  }
  EXPECT_EQ(inputs, 0u) << "no button reaches the host";
  EXPECT_GE(annotations, 1u);
  const QImage shot = p.shot();
  EXPECT_TRUE(near(shot.pixelColor(at), QColor(0x32, 0xd7, 0x4b), 40)) << shot.pixelColor(at).name().toStdString();
  QTest::mouseClick(p.find("pen-done"), Qt::LeftButton);
  p.settle();
  EXPECT_FALSE(p.open->view().pen_mode());
  EXPECT_FALSE(p.find("pen-toolbar")->isVisible());
}

TEST(RemotePaint, FullScreenHasItsExitButton) {
  Paint p;
  p.shared->link_state.set(viewer::LinkLive{});
  p.settle();
  EXPECT_FALSE(p.find("remote-exit-full")->isVisible());
  p.open->view().toggle_full_screen();
  p.settle();
  EXPECT_TRUE(p.open->full_screen());
  ASSERT_TRUE(p.find("remote-exit-full")->isVisible());
  EXPECT_EQ(p.find<QPushButton>("remote-exit-full")->text(), QStringLiteral("Exit full screen"));
  EXPECT_GT(p.find("remote-exit-full")->geometry().right(), p.screen()->width() - 20);
  QTest::mouseClick(p.find("remote-exit-full"), Qt::LeftButton);
  p.settle();
  EXPECT_FALSE(p.open->full_screen());
  EXPECT_FALSE(p.find("remote-exit-full")->isVisible());
}

}  // namespace
}  // namespace quelt::app::qt
