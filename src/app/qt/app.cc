#include "app/qt/app.h"

#include <QApplication>
#include <QPointer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "app/actions.h"
#include "app/jobs.h"
#include "app/qt/appearance.h"
#include "app/qt/icons.h"
#include "app/qt/page_view.h"
#include "app/qt/theme.h"
#include "app/qt/ui_executor.h"
#include "app/qt/window.h"
#include "app/text_size.h"
#include "base/thread_name.h"
#include "fleet/assertion.h"
#include "service/service_url.h"

namespace quelt::app::qt {

namespace {

class QtApp final : public AppHooks, public ActionTarget {
 public:
  QtApp(QApplication& application, const std::filesystem::path& config_dir)
      : application_(application), sizes_(config_dir / "app.json") {
    QObject::connect(&application_, &QCoreApplication::aboutToQuit, [this] { quitting_ = true; });
    context_ =
        std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&application_), make_thread_background(), this});
    appearance_ = std::make_unique<Appearance>([this](Mode) { restyle(); });
    apply_theme(application_, appearance_->mode(), sizes_.load());
  }

  ~QtApp() override { context_.reset(); }

  MainWindow& open_window() {
    const WindowId id = next_id_++;
    auto* window = new MainWindow(
        id, [this](Action action) { run_action(action, sizes_, *this); }, [](std::string_view, std::string_view) {});
    window->setWindowIcon(app_window_icon());
    window->restyle(appearance_->mode(), sizes_.load());
    window->page().render(Page{});
    windows_[id] = window;
    window->show();
    return *window;
  }

  // A later start of the app for this folder: the first window to the front.
  void show_requested() {
    if (quitting_) return;
    for (auto& [id, window] : windows_) {
      if (window) {
        window->bring_to_front();
        return;
      }
    }
  }

  std::shared_ptr<UiExecutor> ui() const { return context_->ui; }

  // AppHooks
  bool quitting() const override { return quitting_; }
  bool window_open(WindowId window) const override {
    auto found = windows_.find(window);
    return found != windows_.end() && found->second;
  }
  void show_notice(WindowId window, Notice notice) override {
    if (auto found = windows_.find(window); found != windows_.end() && found->second)
      found->second->show_notice(notice);
  }
  // The host's state is mirrored by the store, which comes with the pages
  // that show it; until then there is nothing to reload.
  void refresh_host_state() override {}

  // ActionTarget
  void quit() override {
    quitting_ = true;
    QApplication::quit();
  }
  void text_size_changed(float) override { restyle(); }

 private:
  void restyle() {
    const float size = sizes_.load();
    apply_theme(application_, appearance_->mode(), size);
    for (auto& [id, window] : windows_) {
      if (window) window->restyle(appearance_->mode(), size);
    }
  }

  QApplication& application_;
  TextSizeStore sizes_;
  std::shared_ptr<AppContext> context_;
  std::unique_ptr<Appearance> appearance_;
  std::map<WindowId, QPointer<MainWindow>> windows_;
  WindowId next_id_ = 1;
  bool quitting_ = false;
};

QtMessageHandler g_default_messages = nullptr;

// While the window opens, the toolkit's fatal errors (no display, no
// platform plugin) end the start with our message instead of an abort.
void opening_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    const std::string line = "Error: open the Quelt window: " + message.toStdString() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (g_default_messages != nullptr) g_default_messages(type, context, message);
}

}  // namespace

int run_app_window(const QueltAppStart& start) {
  // The library holds its own copy of the fleet's state: it names the account
  // service as every program does, or "add to account" would find none.
  fleet_set_service_base_source(service_base_url);
  int argc = start.argc;
  g_default_messages = qInstallMessageHandler(opening_messages);
  QApplication application(argc, start.argv);
  QApplication::setApplicationName(QStringLiteral("Quelt"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quelt"));
  QApplication::setDesktopFileName(QStringLiteral("org.quelt.Quelt"));
  QApplication::setWindowIcon(app_window_icon());
  QApplication::setQuitOnLastWindowClosed(true);

  QtApp app(application, start.config_dir != nullptr ? start.config_dir : ".");
  app.open_window();
  qInstallMessageHandler(g_default_messages);

  // Show requests arrive on a blocking wait: a thread of its own waits and
  // hands each to the UI thread.
  std::atomic<bool> stop{false};
  std::thread listener;
  if (start.wait_show != nullptr) {
    listener = std::thread([&stop, &start, ui = app.ui(), target = &app] {
      set_thread_name("quelt-app-show");
      while (!stop.load()) {
        if (start.wait_show(start.show_context, 200) == 1) ui->post([target] { target->show_requested(); });
      }
    });
  }
  const int status = QApplication::exec();
  stop = true;
  if (listener.joinable()) listener.join();
  return status;
}

}  // namespace quelt::app::qt
