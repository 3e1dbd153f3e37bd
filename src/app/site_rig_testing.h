// The root view a site's test draws its pages in: the fake world and its
// store, the notices it records, the context and the app of window 1. A rig
// sets up the world, makes the store, fills in `hooks`, then starts the app
// with the job ops its clicks reach.
#pragma once

#include <memory>

#include "app/root_view.h"
#include "app/start_options.h"
#include "app/store_fakes_test.h"
#include "testing/config_env.h"

namespace quelt::app {

struct RootRig {
  void start_app(std::shared_ptr<const JobOps> ops = std::make_shared<JobOps>()) {
    context = std::make_shared<AppContext>(AppContext{world.ui, world.background, &notices});
    app = std::make_unique<QueltApp>(store, context, 1, std::move(ops), hooks, StartOptions{});
  }

  testing::ConfigEnv env;
  store_fakes::FakeWorld world;
  std::shared_ptr<Store> store;
  store_fakes::RecordingHooks notices;
  std::shared_ptr<AppContext> context;
  RootHooks hooks;
  std::unique_ptr<QueltApp> app;
};

}  // namespace quelt::app
