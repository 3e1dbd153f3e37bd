#include "app/qt/app.h"

#include <dlfcn.h>

#include <spdlog/spdlog.h>
#include <QApplication>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/actions.h"
#include "app/host_actions_launch.h"
#include "app/job_table.h"
#include "app/jobs.h"
#include "app/loops.h"
#include "app/own_tasks.h"
#include "app/prefs_rows.h"
#include "app/qt/appearance.h"
#include "app/qt/heap.h"
#include "app/qt/icons.h"
#include "app/qt/page_view.h"
#include "app/qt/remote_library.h"
#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/ui_executor.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "app/root_view.h"
#include "app/setup_pages.h"
#include "app/setup_tasks.h"
#include "app/store.h"
#include "app/store_sources.h"
#include "app/text_size.h"
#include "app/window_place.h"
#include "base/atomic_file.h"
#include "base/runtime.h"
#include "base/thread_name.h"
#include "fleet/assertion.h"
#include "ipc/launcher.h"
#include "paths/paths.h"
#include "service/service_url.h"
#include "settings/store.h"
#include "state/once_values.h"
#include "update/check.h"
#include "update/install.h"

namespace quelt::app::qt {

namespace {

// The app's own asynchronous runtime for the host code it calls (Tailscale's
// status and certificate). Its threads, like the blocking work's, end before
// the entry returns: threads of this library must not outlive it. The open
// computers' connections have a runtime of their own, in the remote view's
// library.
class AppRuntime {
 public:
  AppRuntime() : runtime_(std::move(Runtime::build(kRuntimeThreads).value())) {}
  boost::asio::io_context& io() { return runtime_->context(); }

 private:
  static constexpr unsigned kRuntimeThreads = 2;
  std::unique_ptr<Runtime> runtime_;
};

// As many as the Store's loops and a few jobs at once need.
constexpr size_t kBackgroundThreads = 6;

bool setup_marker_present() {
  std::error_code ec;
  return std::filesystem::exists(config_dir() / "app-setup-done", ec);
}

Result<void> write_setup_marker() {
  (void)create_dirs(config_dir());  // a failure shows in the write
  return write_file_atomic(config_dir() / "app-setup-done", "");
}

}  // namespace

class AppWiring::Impl final : public AppHooks, public ActionTarget {
 public:
  Impl(QApplication& application, const std::filesystem::path& config_dir, const Sources& sources, ScreenMaker screens)
      : application_(application),
        app_json_(config_dir / "app.json"),
        sizes_(app_json_),
        screens_(screens ? std::move(screens) : remote_library_screens()) {
    QObject::connect(&application_, &QCoreApplication::aboutToQuit, [this] {
      quitting_ = true;
      // Quit closes no window: each is kept as it is now.
      for (auto& [id, window] : windows_) {
        if (window) window_place_save(app_json_, window->place());
      }
    });
    context_ = std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&application_), background_, this});
    appearance_ = std::make_unique<Appearance>([this](Mode) { restyle(); });
    apply_theme(application_, appearance_->mode(), sizes_.load());
    // Browsing for nearby computers ends with the library's entry.
    store_ = Store::create(context_->ui, context_->background,
                           sources ? sources(runtime_.io()) : store_sources_default(runtime_.io()));
    ops_ = std::make_shared<const JobOps>(job_ops_default(runtime_.io()));
  }

  ~Impl() override {
    // The windows' root views hold this app's hooks: they go first. Then
    // the blocking work ends (what runs finishes, nothing new starts),
    // before the runtime it may wait on.
    for (auto& [id, window] : windows_) delete window.data();
    background_->stop_and_join();
    store_.reset();
    context_.reset();
  }

  MainWindow& open_window(const StartOptions& start) {
    const WindowId id = next_id_++;
    auto slot = std::make_shared<QPointer<RootWindow>>();
    WindowParts parts(store_, context_, ops_, root_hooks(id, slot), start);
    parts.bind_window = [this, id](MainWindow& window, RootHooks& hooks) {
      hooks.make_screen = [this, id, window = QPointer<MainWindow>(&window)](
                              const viewer::Target& target) -> std::unique_ptr<OpenScreen> {
        if (!window) return nullptr;
        auto made = screens_(target, context_->ui, background_, window);
        if (!made) {
          spdlog::warn("{}", made.message());
          // On a later turn: a computer opened as its window is made (the
          // start options') has no window to be told in yet.
          context_->ui->post([this, id, why = made.error()] { notify_result(*this, id, JobResult(why)); });
          return nullptr;
        }
        std::unique_ptr<QtScreen> screen = std::move(*made);
        screen->notice = [this, id](Notice notice) {
          if (!notice.text.empty()) show_notice(id, std::move(notice));
        };
        return screen;
      };
    };
    parts.text_size = [this] { return sizes_.load(); };
    parts.set_text_size = [this](float size) {
      sizes_.save(size);
      restyle();
    };
    WindowWiring& wiring = WindowWiring::open(
        id, [this](Action action) { run_action(action, sizes_, *this); }, std::move(parts));
    MainWindow* window = &wiring.window();
    RootWindow* root = &wiring.root_window();
    *slot = root;
    window->setWindowIcon(app_window_icon());
    window->restyle(appearance_->mode(), sizes_.load());
    root->set_look(appearance_->mode(), sizes_.load());
    root->render();
    windows_[id] = window;
    roots_[id] = root;
    // The first window opens as the last one was left; later ones beside it
    // at the usual size.
    window->on_close = [this, window] { window_place_save(app_json_, window->place()); };
    window->show_at(windows_.size() == 1 ? window_place_load(app_json_) : std::nullopt);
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
  Store& store() { return *store_; }
  RootWindow* root_window(WindowId id) {
    auto found = roots_.find(id);
    return found == roots_.end() ? nullptr : found->second.data();
  }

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
  void refresh_host_state() override { store_host_state_refresh(*store_); }
  void host_switching(HostSwitch doing) override { store_->set_host_switching(doing); }

  // ActionTarget
  void quit() override {
    quitting_ = true;
    QApplication::quit();
  }
  void text_size_changed(float) override { restyle(); }

 private:
  RootHooks root_hooks(WindowId id, std::shared_ptr<QPointer<RootWindow>> slot) {
    RootHooks h;
    h.restart_launcher = [] { (void)ipc::launcher_start(); };
    h.start_turn_on = [this, id, slot](TurnOnRequest request) {
      const TurnOnOps work = turn_on_ops_default(ops_->tailscale_cert);
      spawn_turn_on_task(
          context_, id, [work, ready = request.tailscale_ready] { return setup_turn_on_job(work, ready); },
          [slot, request](Result<void> done) {
            if (*slot) (*slot)->root().turn_on_finished(request, done);
          });
    };
    h.start_link = [this, id, slot](SetupLinkRequest request) {
      spawn_setup_link_task(context_, id, setup_link_job, [slot, request](Result<MadeLink> done) {
        if (*slot) (*slot)->root().link_finished(request, done);
      });
    };
    h.get_help = [] { return get_help_launch(); };
    h.setup_done = setup_marker_present;
    h.write_setup_done = write_setup_marker;
    h.update_refusal = update::update_refusal;
    h.install_update = [] { return app_update_run(update::update_run_logged); };
    h.relaunch_later = [] { app_relaunch_later(); };
    h.quit = [this] { quit(); };
    h.commit_setting = [this, id, slot](std::string_view key, std::string_view text) {
      prefs_commit_input(key, text, PrefsCommit{context_, id, ops_, [slot](std::string_view k, const std::string& t) {
                                                  if (*slot) (*slot)->set_input_text(settings_input_id(k), t);
                                                }});
    };
    h.copy_text = clipboard_set_text;
    return h;
  }

 public:
  void restyle() {
    const float size = sizes_.load();
    apply_theme(application_, appearance_->mode(), size);
    for (auto& [id, window] : windows_) {
      if (window) window->restyle(appearance_->mode(), size);
      if (window && roots_[id]) roots_[id]->restyle(appearance_->mode(), size);
    }
  }

 private:
  QApplication& application_;
  AppRuntime runtime_;
  std::shared_ptr<JoinedBackground> background_ = make_joined_background(kBackgroundThreads);
  std::filesystem::path app_json_;
  TextSizeStore sizes_;
  std::shared_ptr<AppContext> context_;
  std::unique_ptr<Appearance> appearance_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<const JobOps> ops_;
  // After the windows, whose views it made, are gone.
  ScreenMaker screens_;
  std::map<WindowId, QPointer<MainWindow>> windows_;
  std::map<WindowId, QPointer<RootWindow>> roots_;
  WindowId next_id_ = 1;
  bool quitting_ = false;
};

AppWiring::AppWiring(QApplication& application, const std::filesystem::path& config_dir, Sources sources,
                     ScreenMaker screens)
    : impl_(std::make_unique<Impl>(application, config_dir, sources, std::move(screens))) {}
AppWiring::~AppWiring() = default;
MainWindow& AppWiring::open_window(const StartOptions& start) { return impl_->open_window(start); }
RootWindow* AppWiring::root_window(WindowId id) { return impl_->root_window(id); }
void AppWiring::show_requested() { impl_->show_requested(); }
std::shared_ptr<UiExecutor> AppWiring::ui() const { return impl_->ui(); }
Store& AppWiring::store() { return impl_->store(); }
void AppWiring::restyle() { impl_->restyle(); }

namespace {

QtMessageHandler g_default_messages = nullptr;
// The platform plugin's warnings while the window opens, held: after a
// display that didn't answer they only confuse.
std::vector<std::pair<QtMsgType, QString>> g_platform_warnings;
bool g_display_unanswered = false;

// What to say when no X display answered, in place of the toolkit's advice
// to reinstall.
std::string no_display_text() {
  const char* display = std::getenv("DISPLAY");
  const std::string which = display != nullptr && *display != '\0'
                                ? std::string("DISPLAY=") + display + " didn't answer"
                                : std::string("DISPLAY isn't set");
  return "no X display answered (" + which +
         "). Run it in the desktop session, or set DISPLAY to the desktop's display (for example DISPLAY=:0)";
}

// While the window opens, the toolkit's fatal errors (no display, no
// platform plugin) end the start with our message instead of an abort.
void opening_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const bool platform = context.category != nullptr && std::string_view(context.category).starts_with("qt.qpa");
  if (platform && type != QtFatalMsg) {
    if (message.contains(QStringLiteral("could not connect to display"))) g_display_unanswered = true;
    g_platform_warnings.emplace_back(type, message);
    return;
  }
  if (type == QtFatalMsg) {
    std::string line = "Error: open the Quelt window: ";
    if (g_display_unanswered) {
      line += no_display_text();
    } else {
      for (const auto& [kind, text] : g_platform_warnings) line += text.toStdString() + "; ";
      line += message.toStdString();
    }
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (g_default_messages != nullptr) g_default_messages(type, context, message);
}

// The font configuration (every configuration file parsed, the caches read)
// is made while the toolkit starts rather than when the first label is
// measured. Fontconfig is the toolkit's own library, loaded with it, and
// builds its configuration once, safely from any thread.
void fonts_warm() {
  void* fontconfig = ::dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (fontconfig == nullptr) return;
  if (auto* init = reinterpret_cast<int (*)()>(::dlsym(fontconfig, "FcInit"))) (void)init();
  ::dlclose(fontconfig);
}

// The held warnings go out as they came once the window is open.
void opening_messages_release() {
  for (const auto& [kind, text] : g_platform_warnings) {
    if (g_default_messages != nullptr) g_default_messages(kind, QMessageLogContext(), text);
  }
  g_platform_warnings.clear();
}

}  // namespace

int run_app_window(const QueltAppStart& start) {
  keep_heap_lean();
  // The Home page's line names the computer through a program: asked while
  // the toolkit starts, so that it is mostly known by the first picture. The
  // page doesn't wait for it, and nor does the window: it is joined at the end.
  std::thread warm([] { (void)home_machine_line(); });
  std::thread fonts(fonts_warm);
  int argc = start.argc;
  g_default_messages = qInstallMessageHandler(opening_messages);
  QApplication application(argc, start.argv);
  QApplication::setApplicationName(QStringLiteral("Quelt"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quelt"));
  QApplication::setDesktopFileName(QStringLiteral("org.quelt.Quelt"));
  QApplication::setWindowIcon(app_window_icon());
  QApplication::setQuitOnLastWindowClosed(true);
  QApplication::setStyle(make_app_style());  // the application owns it

  AppWiring app(application, start.config_dir != nullptr ? start.config_dir : ".");
  // Before the first label is measured: the toolkit would otherwise build a
  // font configuration of its own beside the one still being made, not wait
  // for it (fontconfig keeps whichever finishes first).
  fonts.join();
  // The start options act once, on the first window.
  app.open_window(start_options_from_env());
  qInstallMessageHandler(g_default_messages);
  opening_messages_release();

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
  warm.join();
  return status;
}

}  // namespace quelt::app::qt
