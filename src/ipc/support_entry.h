// The support window's entry in the desktop app's library, beside the app's
// own: plain values and functions only. The session stays in the program:
// the window reaches it through the functions below, each of which holds the
// session's lock for its whole call, so the library never runs a second
// copy of the session's code on it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One text of an answer: `field` says which (see the functions using it).
typedef void (*QueltSupportText)(void* context, int field, const char* text, size_t size);

enum { kQueltSupportLink = 0, kQueltSupportCode = 1, kQueltSupportError = 2 };

struct QueltSupportSnapshotSink {
  void* context;
  void (*flags)(void* context, int live, int screen_ok, int input_ok);
  void (*request)(void* context, uint64_t id, const char* who, size_t size);
  void (*helper)(void* context, const char* describe, size_t size);
};

struct QueltSupportOps {
  void* session;
  // The link, then the code when there is one, else why not (as the error).
  void (*card)(void* session, QueltSupportText text, void* context);
  void (*snapshot)(void* session, const QueltSupportSnapshotSink* sink);
  void (*decide)(void* session, uint64_t id, int allow);
  void (*end_helpers)(void* session);
  // 1 with the new link and code given (or why no code), or 0 with the error text.
  int (*renew)(void* session, QueltSupportText text, void* context);
  // Once; later calls return at once.
  void (*end)(void* session);
};

struct QueltSupportStart {
  uint32_t size;  // sizeof(QueltSupportStart) of the caller
  int argc;
  char** argv;
  const char* config_dir;
  const char* service_base;  // the support service's base URL as configured
  QueltSupportOps ops;
};

// The window's exit status.
typedef int (*QueltSupportMain)(const QueltSupportStart* start);
}

namespace quelt::ipc {
inline constexpr const char* kSupportEntry = "quelt_support_main";
}
