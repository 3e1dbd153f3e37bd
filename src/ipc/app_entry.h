// The entry of the desktop app's library (libquelt-app.so), which `app`
// loads after the single-instance check: plain values only, so that the
// program itself never links or maps the widget toolkit.
#pragma once

#include <cstdint>

extern "C" {

struct QueltAppStart {
  uint32_t size;  // sizeof(QueltAppStart) of the caller
  int argc;
  char** argv;
  // Unused (null): the app keeps a runtime of its own.
  void* io_context;
  // Waits up to `timeout_ms` for the next show request (another start of the
  // app for this folder): 1 when one came, 0 when none did.
  void* show_context;
  int (*wait_show)(void* show_context, int timeout_ms);
  const char* config_dir;
};

// The app's exit status.
typedef int (*QueltAppMain)(const QueltAppStart* start);
}

namespace quelt::ipc {
inline constexpr const char* kAppEntry = "quelt_app_main";
}
