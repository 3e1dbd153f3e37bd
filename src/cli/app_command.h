// `app`: the desktop app lives in a library of its own, loaded only here,
// so that the host, the other commands and the MCP server never map the
// widget toolkit.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "ipc/app_pipe.h"

namespace quelt::cli {

// ../lib/quelt/libquelt-app.so beside this program's own folder.
std::filesystem::path app_library_path();

// The library loaded (never closed) and its entry `name`.
Result<void*> app_library_entry(const char* name);

// Loads the library and runs the app in it until it quits; `shows` are the
// show requests of later starts for this configuration folder. The app keeps
// a runtime of its own: this process needs none for it.
Result<void> app_run(const std::vector<std::string>& argv, ipc::ShowReceiver shows);

// `app` as the program runs it: the single-instance check, then the library.
Result<void> app_start(const std::vector<std::string>& argv);

}  // namespace quelt::cli
