#include "cli/support_window.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cli/app_command.h"
#include "ipc/support_entry.h"
#include "paths/paths.h"
#include "service/service_url.h"
#include "support/console.h"
#include "support/window_ops.h"

namespace quelt::cli {

namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

void end(support::SharedSupportSession& shared) {
  std::lock_guard lock(shared.mutex);
  support::support_session_end(shared.session);
}

}  // namespace

bool support_window_wanted(bool no_window, bool json) {
  if (no_window || json || set("SSH_CONNECTION")) return false;
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

Result<void> support_window_run(const std::vector<std::string>& argv, bool test) {
  support::support_block_stop_signals();
  // Loaded before anything is granted, and before the stop watch's thread:
  // a thread older than the library's thread-local storage trips the leak
  // checker at exit.
  auto found = app_library_entry(ipc::kSupportEntry);
  if (!found) return make_error("open the support window: " + found.message());
  auto entry = reinterpret_cast<QueltSupportMain>(*found);
  auto started = support::support_session_start(test);
  if (!started) return started.error();
  // Kept to the process's end: a call of the window's pool may still be
  // running when the window returns, and the stop watch holds it too.
  static auto* shared = new support::SharedSupportSession{{}, std::move(*started)};
  // It ends the process.
  support::support_stop_watch(*shared);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  const std::string config = config_dir().string();
  const std::string base = service_base_url();
  QueltSupportStart start{};
  start.size = sizeof start;
  start.argc = static_cast<int>(args.size());
  start.argv = arg_ptrs.data();
  start.config_dir = config.c_str();
  start.service_base = base.c_str();
  start.ops = support::support_window_ops(*shared);
  const int status = entry(&start);
  end(*shared);
  if (status != 0) return make_error("open the support window: it ended with status " + std::to_string(status));
  // The toolkit's threads live on in the library, which is never closed:
  // nothing is left to run at exit once the session has ended.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace quelt::cli
