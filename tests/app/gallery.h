// The gallery: the app's real window, built by the wiring `quelt app` runs
// on, over a `--test` host of its own, under Xvfb with a session bus and a
// settings portal of its own (so light and dark are the desktop's). Each
// state is drawn, written as a PNG where QUELT_GALLERY_DIR says (else into
// the test's own folder) and handed back for the test's pixel checks:
// whoever changes a screen looks at its pictures (scripts/app-gallery.sh).
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/qt/app.h"
#include "app/qt/remote_views.h"
#include "app/qt/root_window.h"
#include "app/qt/window.h"
#include "app/start_options.h"
#include "app/store.h"
#include "paths/paths.h"
#include "testing/desktop_bus.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/host_only_sources.h"
#include "tests/app/window_testing.h"
#include "tests/host/run_program.h"
#include "tests/viewer/test_host.h"

namespace quelt::app::qt {

inline std::filesystem::path gallery_source(const char* relative) {
  const char* root = std::getenv("QUELT_SOURCE_DIR");
  return std::filesystem::path(root != nullptr ? root : ".") / relative;
}

// Where the pictures go and how they are taken.
class Gallery {
 public:
  Gallery() {
    const char* dir = std::getenv("QUELT_GALLERY_DIR");
    dir_ = dir != nullptr && *dir != '\0' ? std::filesystem::path(dir) : own_.path();
    std::filesystem::create_directories(dir_);
  }
  const std::filesystem::path& dir() const { return dir_; }
  // The widget as drawn now, written as `name`.png.
  QImage shot(QWidget& widget, const std::string& name) {
    QApplication::processEvents();
    QImage picture = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    picture.save(QString::fromStdString((dir_ / (name + ".png")).string()));
    return picture;
  }

 private:
  testing::TempDir own_;
  std::filesystem::path dir_;
};

// Whether two colours are within `slack` on each channel.
inline bool near_colour(QColor a, QColor b, int slack = 6) {
  return std::abs(a.red() - b.red()) <= slack && std::abs(a.green() - b.green()) <= slack &&
         std::abs(a.blue() - b.blue()) <= slack;
}

// A widget's rectangle inside the window's picture.
inline QRect rect_in(QWidget& window, QWidget& widget) {
  return QRect(widget.mapTo(&window, QPoint(0, 0)), widget.size());
}

// Opens the menu of the button `id` with a click, hands it to `seen` while
// it shows (a picture, its entries) and closes it; whether it showed.
inline bool with_menu(QWidget& window, const std::string& id, const std::function<void(QMenu&)>& seen) {
  auto* button = window.findChild<QPushButton*>(QString::fromStdString(id));
  if (button == nullptr || !button->isVisible() || button->menu() == nullptr) return false;
  QMenu* menu = button->menu();
  bool shown = false;
  auto* poll = new QTimer(button);
  int tries = 0;
  QObject::connect(poll, &QTimer::timeout, button, [&, menu, poll] {
    if (++tries <= 200 && !menu->isVisible()) return;
    if (menu->isVisible()) {
      shown = true;
      seen(*menu);
    }
    menu->close();
    poll->stop();
    poll->deleteLater();
  });
  poll->start(50);
  QTest::mouseClick(button, Qt::LeftButton);  // the menu's own loop runs until it closes
  pump_until([&] { return !menu->isVisible(); }, std::chrono::seconds(5));
  return shown;
}

// The X server, bus, portal and host a gallery window needs; nothing of it
// outlives the test. `setup_done`: the wizard stays closed.
class GalleryDesk {
 public:
  explicit GalleryDesk(bool setup_done = true, std::vector<std::string> host_env = {})
      : display_("DISPLAY", x_.display()),
        platform_("QT_QPA_PLATFORM", "xcb"),
        runtime_dir_("XDG_RUNTIME_DIR", std::nullopt),
        host_(std::move(host_env)),
        config_("QUELT_CONFIG_DIR", host_.config().string()) {
    if (setup_done) std::ofstream(host_.config() / "app-setup-done") << "";
  }
  // Why the gallery can't run here, or empty.
  std::string missing() const {
    if (!x_.ok()) return "no X server: " + x_.reason();
    if (!bus_.running()) return bus_.reason();
    return {};
  }
  // The desktop's colour scheme: 1 dark, 2 light; the portal starts with it.
  ::testing::AssertionResult portal(int scheme) {
    if (!portal_) {
      portal_.emplace(std::vector<std::string>{std::to_string(scheme)}, std::vector<std::string>{},
                      gallery_source("tests/app/fake_portal.py"));
      if (!portal_->wait_for([&] { return portal_->out() == "ready\n"; }, std::chrono::seconds(30)))
        return ::testing::AssertionFailure() << "the portal didn't start: " << portal_->err();
      return ::testing::AssertionSuccess();
    }
    const std::string call =
        "dbus-send --session --type=method_call --print-reply --dest=org.freedesktop.portal.Desktop "
        "/org/freedesktop/portal/desktop org.quelt.test.Portal.SetScheme uint32:" +
        std::to_string(scheme) + " >/dev/null";
    if (std::system(call.c_str()) != 0) return ::testing::AssertionFailure() << "SetScheme failed";
    return ::testing::AssertionSuccess();
  }
  viewer::Host& host() { return host_; }

 private:
  testing::Xvfb x_{"1600x1000x24"};
  testing::ScopedEnv display_, platform_, runtime_dir_;
  testing::PrivateBus bus_{testing::PrivateBus::Stands::kSession};
  viewer::Host host_;
  testing::ScopedEnv config_;
  std::optional<testing::Child> portal_;
};

// The app's window over the desk's host, as `quelt app` builds it.
class GalleryApp {
 public:
  explicit GalleryApp(QApplication& qt, const StartOptions& start = StartOptions{}, QSize size = QSize(980, 680))
      : wiring_(
            qt, config_dir(), [](boost::asio::io_context& io) { return host_only_sources(io); }, in_process_screens()) {
    window_ = &wiring_.open_window(start);
    window_->resize(size);
    QApplication::setActiveWindow(window_);
  }
  MainWindow& window() { return *window_; }
  RootWindow& root() { return *wiring_.root_window(window_->id()); }
  AppWiring& wiring() { return wiring_; }
  Store& store() { return wiring_.store(); }

  template <class W = QWidget>
  W* find(const std::string& id) {
    return window_->findChild<W*>(QString::fromStdString(id));
  }
  // A visible control by its id, within the wait.
  template <class W = QWidget>
  W* await(const std::string& id) {
    W* found = nullptr;
    pump_until([&] {
      found = find<W>(id);
      return found != nullptr && found->isVisible();
    });
    return found;
  }
  // A click on the control of that id, as the person's pointer makes it.
  ::testing::AssertionResult click(const std::string& id) {
    QWidget* w = await(id);
    if (w == nullptr) return ::testing::AssertionFailure() << "no control " << id << " shows";
    if (!w->isEnabled()) return ::testing::AssertionFailure() << id << " is disabled";
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    return ::testing::AssertionSuccess();
  }
  // The title of the page shown; empty while none shows.
  QString page_title() {
    auto* title = find<QLabel>("page-title");
    return title == nullptr || !title->isVisible() ? QString() : title->text();
  }
  // Turns the loop a little, so that posted draws land.
  void settle(std::chrono::milliseconds for_ms = std::chrono::milliseconds(300)) {
    const auto end = std::chrono::steady_clock::now() + for_ms;
    pump_until([&] { return std::chrono::steady_clock::now() >= end; });
  }

 private:
  AppWiring wiring_;
  MainWindow* window_ = nullptr;
};

}  // namespace quelt::app::qt
