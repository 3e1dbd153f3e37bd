// The X connection shared by the X11 layers' implementation files. Private to
// src/platform: it carries xcb types, so only the *_x11.cc files include it.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt::x11 {

template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
// Replies and errors from xcb are malloc'ed.
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

class Conn {
 public:
  // `display` as in $DISPLAY; none means $DISPLAY itself.
  static Result<std::unique_ptr<Conn>> open(const std::optional<std::string>& display);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  xcb_connection_t* c() const { return c_; }
  xcb_window_t root() const { return root_; }
  const xcb_screen_t* screen() const { return screen_; }
  // The connection broke (server gone, protocol error): every later call fails.
  bool broken() const { return xcb_connection_has_error(c_) != 0; }
  xcb_atom_t atom(std::string_view name);  // XCB_ATOM_NONE when it can't be interned
  std::string atom_name(xcb_atom_t atom);
  // Waits for the connection's socket to become readable, at most `timeout`.
  Result<void> wait_readable(std::chrono::milliseconds timeout);
  Error broken_error() const;

 private:
  Conn() = default;
  xcb_connection_t* c_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  xcb_window_t root_ = 0;
};

// Text for a protocol error reply.
std::string error_text(const xcb_generic_error_t* e);

// A property of a window as bytes, with its type and format; none when absent.
struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t format = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> as_u32() const;
};
std::optional<Property> get_property(Conn& conn, xcb_window_t window, xcb_atom_t name, uint32_t max_bytes = 1 << 16);

}  // namespace quelt::x11
