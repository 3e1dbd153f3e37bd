// The root view a site's test draws its pages in: the fake world and its
// store, the notices it records, the context and the app of window 1, the
// window's ports and the sites' work. A rig sets up the world, makes the
// store, fills in `hooks`, then starts the app with the job ops its clicks
// reach, and makes its site over `ports` and `work`.
#pragma once

#include <memory>

#include "app/root_view.h"
#include "app/site_ports.h"
#include "app/start_options.h"
#include "app/store_fakes_test.h"
#include "testing/config_env.h"

namespace quelt::app {

// The window's ports as a test sets them: each does what the test gave it,
// or nothing; the text size is kept.
struct TestPorts final : WindowPorts {
  std::function<void(std::string_view)> copied;
  std::function<void()> redrawn;
  std::function<void(const std::string& input, const std::string& text)> input_set;
  std::function<void(ConfirmKind)> confirmed;
  std::function<void(std::function<void(const std::vector<std::string>&)>)> folder_asked;
  std::function<void(float)> size_set;
  float size = 14;

  void copy_text(std::string_view text) override {
    if (copied) copied(text);
  }
  void redraw() override {
    if (redrawn) redrawn();
  }
  void set_input_text(const std::string& input, const std::string& text) override {
    if (input_set) input_set(input, text);
  }
  void confirm(ConfirmKind kind) override {
    if (confirmed) confirmed(kind);
  }
  void choose_folder(std::function<void(const std::vector<std::string>&)> answer) override {
    if (folder_asked) folder_asked(std::move(answer));
  }
  float text_size() const override { return size; }
  void set_text_size(float s) override {
    size = s;
    if (size_set) size_set(s);
  }
};

struct RootRig {
  void start_app(std::shared_ptr<const JobOps> ops = std::make_shared<JobOps>()) {
    context = std::make_shared<AppContext>(AppContext{world.ui, world.background, &notices});
    notices.switching = [this](HostSwitch doing) { store->set_host_switching(doing); };
    app = std::make_unique<QueltApp>(store, context, 1, std::move(ops), hooks, StartOptions{});
  }

  testing::ConfigEnv env;
  store_fakes::FakeWorld world;
  std::shared_ptr<Store> store;
  store_fakes::RecordingHooks notices;
  std::shared_ptr<AppContext> context;
  RootHooks hooks;
  std::unique_ptr<QueltApp> app;
  TestPorts ports;
  SiteWork work;
};

}  // namespace quelt::app
