#include "desktop/selection_x11.h"

#include <cstring>

namespace quelt::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// Reads and deletes the whole property; none when it is longer than `limit`.
std::optional<SelectionData> take_property(Conn& conn, xcb_window_t window, xcb_atom_t property, size_t limit) {
  const uint32_t words = static_cast<uint32_t>(limit / 4 + 1);
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
      conn.c(), xcb_get_property(conn.c(), 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr));
  if (!r) return std::nullopt;
  if (r->bytes_after > 0) {
    xcb_delete_property(conn.c(), window, property);
    return std::nullopt;
  }
  SelectionData d;
  d.type = r->type;
  const int len = xcb_get_property_value_length(r.get());
  if (len > 0) d.bytes.assign(static_cast<const char*>(xcb_get_property_value(r.get())), static_cast<size_t>(len));
  if (d.bytes.size() > limit) return std::nullopt;
  return d;
}

// Waits for the first event `match` accepts, dropping others; none on timeout.
template <class Match>
bool wait_event(Conn& conn, Clock::time_point deadline, Match match) {
  for (;;) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn.c())) {
      const bool hit = match(ev);
      std::free(ev);
      if (hit) return true;
    }
    const auto now = Clock::now();
    if (now >= deadline || conn.broken()) return false;
    (void)conn.wait_readable(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                             std::chrono::milliseconds(1));
  }
}

}  // namespace

std::optional<SelectionData> selection_read(Conn& conn, xcb_window_t window, xcb_atom_t selection, xcb_atom_t target,
                                            xcb_atom_t property, size_t limit, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  xcb_delete_property(conn.c(), window, property);
  xcb_convert_selection(conn.c(), window, selection, target, property, XCB_CURRENT_TIME);
  xcb_flush(conn.c());
  bool refused = false;
  const bool answered = wait_event(conn, deadline, [&](xcb_generic_event_t* ev) {
    if ((ev->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
    auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
    if (n->requestor != window || n->selection != selection) return false;
    refused = n->property == XCB_ATOM_NONE;
    return true;
  });
  if (!answered || refused) return std::nullopt;
  auto first = take_property(conn, window, property, limit);
  if (!first) return std::nullopt;
  const xcb_atom_t incr = conn.atom("INCR");
  if (first->type != incr) return first;
  // INCR: deleting the property asked for the first piece; each piece comes
  // as a new value, and an empty one ends the transfer.
  xcb_flush(conn.c());
  SelectionData whole;
  for (;;) {
    const bool more = wait_event(conn, deadline, [&](xcb_generic_event_t* ev) {
      if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
      auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
      return p->window == window && p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
    });
    if (!more) return std::nullopt;
    auto piece = take_property(conn, window, property, limit - whole.bytes.size());
    xcb_flush(conn.c());
    if (!piece) return std::nullopt;
    if (piece->bytes.empty()) return whole;
    whole.type = piece->type;
    whole.bytes += piece->bytes;
  }
}

}  // namespace quelt::x11
