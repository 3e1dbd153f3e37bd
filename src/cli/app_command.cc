#include "cli/app_command.h"

#include <dlfcn.h>

#include "ipc/app_entry.h"
#include "paths/paths.h"
#include "paths/program_library.h"

namespace quelt::cli {

std::filesystem::path app_library_path() { return program_library_path("libquelt-app.so"); }

namespace {

int wait_show(void* context, int timeout_ms) {
  return static_cast<ipc::ShowReceiver*>(context)->wait_for(std::chrono::milliseconds(timeout_ms)) ? 1 : 0;
}

}  // namespace

Result<void*> app_library_entry(const char* name) {
  const auto library = app_library_path();
  std::error_code ec;
  if (!std::filesystem::exists(library, ec)) {
    return make_error("the desktop app isn't installed here: " + library.string() + " is missing");
  }
  // Never closed: the toolkit's threads and handlers live to the process's end.
  // Bound as each function is first called: the window's start needs few of them.
  void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return make_error(std::string("the desktop app can't be loaded: ") + ::dlerror());
  void* entry = ::dlsym(handle, name);
  if (entry == nullptr) return make_error("the desktop app can't be loaded: " + library.string() + " has no entry");
  return entry;
}

Result<void> app_run(const std::vector<std::string>& argv, ipc::ShowReceiver shows) {
  auto found = app_library_entry(ipc::kAppEntry);
  if (!found) return found.error();
  auto entry = reinterpret_cast<QueltAppMain>(*found);

  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  const std::string config = config_dir().string();
  QueltAppStart start{};
  start.size = sizeof start;
  start.argc = static_cast<int>(args.size());
  start.argv = arg_ptrs.data();
  start.io_context = nullptr;
  start.show_context = &shows;
  start.wait_show = wait_show;
  start.config_dir = config.c_str();
  const int status = entry(&start);
  if (status != 0) return make_error("the desktop app ended with status " + std::to_string(status));
  return {};
}

Result<void> app_start(const std::vector<std::string>& argv) {
  return ipc::run_app([&](ipc::ShowReceiver shows) { return app_run(argv, std::move(shows)); });
}

}  // namespace quelt::cli
