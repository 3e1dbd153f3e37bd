#include "app/qt/window_wiring.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "app/confirms.h"
#include "app/job_table.h"
#include "app/qt/confirm_prompt.h"
#include "app/qt/folder_picker.h"
#include "app/qt/root_window.h"
#include "app/qt/window.h"

namespace quelt::app::qt {

void clipboard_set_text(std::string_view text) {
  QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

class WindowWiring::Ports final : public WindowPorts {
 public:
  Ports(MainWindow& window, RootWindow& root, const WindowParts& parts)
      : window_(&window),
        root_(&root),
        app_(parts.app),
        ops_(parts.ops),
        size_(parts.text_size),
        set_size_(parts.set_text_size) {}

  void copy_text(std::string_view text) override { clipboard_set_text(text); }
  void redraw() override {
    app_->ui->post([root = root_] {
      if (root) root->render();
    });
  }
  void set_input_text(const std::string& input, const std::string& text) override {
    if (root_) root_->set_input_text(input, text);
  }
  void confirm(ConfirmKind kind) override {
    if (!window_) return;
    const std::string site = ops_->service_site ? ops_->service_site() : std::string();
    confirm_dialog(window_, confirm_text(kind, site),
                   std::make_shared<PendingConfirm>(app_, window_->id(), confirm_job(kind), ops_));
  }
  void choose_folder(std::function<void(const std::vector<std::string>&)> answer) override {
    if (window_) folder_picker_open(window_, std::move(answer));
  }
  float text_size() const override { return size_ ? size_() : kept_size_; }
  void set_text_size(float size) override {
    if (set_size_)
      set_size_(size);
    else
      kept_size_ = size;
  }

 private:
  QPointer<MainWindow> window_;
  QPointer<RootWindow> root_;
  std::shared_ptr<AppContext> app_;
  std::shared_ptr<const JobOps> ops_;
  std::function<float()> size_;
  std::function<void(float)> set_size_;
  float kept_size_ = 14;
};

WindowWiring& WindowWiring::open(WindowId id, std::function<void(Action)> act, WindowParts parts) {
  // The window's clicks reach the wiring made right after it, and nothing once it is gone.
  auto route = std::make_shared<QPointer<WindowWiring>>();
  auto* window = new MainWindow(id, std::move(act), [route](std::string_view control, std::string_view value) {
    if (*route) (*route)->click(control, value);
  });
  auto* wiring = new WindowWiring(*window, std::move(parts));
  *route = wiring;
  return *wiring;
}

WindowWiring::WindowWiring(MainWindow& window, WindowParts parts) : QObject(&window), window_(&window) {
  if (parts.bind_window) parts.bind_window(window, parts.root_hooks);
  root_ = new RootWindow(window, parts.store, parts.app, parts.ops, std::move(parts.root_hooks), parts.start);
  ports_ = std::make_unique<Ports>(window, *root_, parts);
  sites_ = std::make_unique<WindowSites>(root_->root(), parts.store, parts.app, window.id(), parts.ops, *ports_,
                                         std::move(parts.work));
}

// The sites go before the root view they drew on (its widgets are the window's).
WindowWiring::~WindowWiring() { sites_.reset(); }

QueltApp& WindowWiring::root() { return root_->root(); }

void WindowWiring::click(std::string_view id, std::string_view value) {
  if (!sites_->click(id, value)) root_->click(id, value);
}

}  // namespace quelt::app::qt
