// One window of the app as the app and its window tests make it: the main
// window, its root view, its pages' sites over this file's one
// implementation of their ports, and the route every click of the window
// takes (the page's site, else the root view).
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "app/actions.h"
#include "app/root_view.h"
#include "app/window_sites.h"

namespace quelt::app::qt {

class MainWindow;
class RootWindow;

struct WindowParts {
  WindowParts(std::shared_ptr<Store> store, std::shared_ptr<AppContext> app, std::shared_ptr<const JobOps> ops,
              RootHooks root_hooks = {}, StartOptions start = {}, SiteWork work = {})
      : store(std::move(store)),
        app(std::move(app)),
        ops(std::move(ops)),
        root_hooks(std::move(root_hooks)),
        start(std::move(start)),
        work(std::move(work)) {}

  std::shared_ptr<Store> store;
  std::shared_ptr<AppContext> app;
  std::shared_ptr<const JobOps> ops;
  RootHooks root_hooks;
  StartOptions start;
  SiteWork work;
  // Completes `root_hooks` with what needs the window itself (a computer's
  // view is its child), before the root view can use them.
  std::function<void(MainWindow&, RootHooks&)> bind_window;
  // The text size app.json keeps and its change (every window restyled);
  // unset: 14 px, a change only remembered.
  std::function<float()> text_size;
  std::function<void(float)> set_text_size;
};

// Plain text on the system clipboard.
void clipboard_set_text(std::string_view text);

class WindowWiring final : public QObject {
 public:
  // Makes the window (not shown) with everything in it; it owns them, the
  // wiring among them, and ends them when it is deleted.
  static WindowWiring& open(WindowId id, std::function<void(Action)> act, WindowParts parts);

  MainWindow& window() { return *window_; }
  RootWindow& root_window() { return *root_; }
  QueltApp& root();
  WindowSites& sites() { return *sites_; }
  // What a click on the control `id` does, as the window routes it.
  void click(std::string_view id, std::string_view value);

 private:
  class Ports;
  WindowWiring(MainWindow& window, WindowParts parts);
  ~WindowWiring() override;

  MainWindow* window_;
  RootWindow* root_ = nullptr;
  std::unique_ptr<Ports> ports_;
  std::unique_ptr<WindowSites> sites_;
};

}  // namespace quelt::app::qt
