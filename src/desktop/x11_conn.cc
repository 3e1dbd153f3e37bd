#include "desktop/x11_conn.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

namespace quelt::x11 {

namespace {

const char* connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "the connection to the X server broke";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "an X extension is missing";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "a request was too long for the X server";
    case XCB_CONN_CLOSED_PARSE_ERR: return "the display name can't be read";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the display has no such screen";
    default: return "the X server can't be reached";
  }
}

}  // namespace

Result<std::unique_ptr<Conn>> Conn::open(const std::optional<std::string>& display) {
  const char* name = display ? display->c_str() : std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return make_error("DISPLAY is not set");
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(name, &screen_number);
  if (int code = xcb_connection_has_error(c); code != 0) {
    xcb_disconnect(c);
    const char* why = code == XCB_CONN_ERROR ? "the X server can't be reached" : connection_error_text(code);
    return make_error(std::string("can't open display ") + name + ": " + why);
  }
  std::unique_ptr<Conn> conn(new Conn());
  conn->c_ = c;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0)
    return make_error(std::string("display ") + name + " has no screen " + std::to_string(screen_number));
  conn->screen_ = it.data;
  conn->root_ = it.data->root;
  return conn;
}

Conn::~Conn() {
  if (c_) xcb_disconnect(c_);
}

Error Conn::broken_error() const { return make_error(connection_error_text(xcb_connection_has_error(c_))); }

xcb_atom_t Conn::atom(std::string_view name) {
  auto cookie = xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.data());
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c_, cookie, nullptr));
  xcb_atom_t a = XCB_ATOM_NONE;
  if (r) a = r->atom;
  return a;
}

std::string Conn::atom_name(xcb_atom_t atom) {
  Reply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), nullptr));
  if (!r) return {};
  return std::string(xcb_get_atom_name_name(r.get()), static_cast<size_t>(xcb_get_atom_name_name_length(r.get())));
}

Result<void> Conn::wait_readable(std::chrono::milliseconds timeout) {
  if (broken()) return broken_error();
  pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
  int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (n < 0 && errno != EINTR) return make_error(std::string("poll: ") + std::strerror(errno));
  if (n > 0 && (p.revents & (POLLHUP | POLLERR))) return make_error("the X server closed the connection");
  return {};
}

std::string error_text(const xcb_generic_error_t* e) {
  if (!e) return "no reply from the X server";
  static constexpr const char* kNames[] = {"",          "BadRequest", "BadValue",         "BadWindow", "BadPixmap",
                                           "BadAtom",   "BadCursor",  "BadFont",          "BadMatch",  "BadDrawable",
                                           "BadAccess", "BadAlloc",   "BadColor",         "BadGC",     "BadIDChoice",
                                           "BadName",   "BadLength",  "BadImplementation"};
  std::string name =
      e->error_code < std::size(kNames) ? kNames[e->error_code] : "error " + std::to_string(e->error_code);
  return name + " (request " + std::to_string(e->major_code) + "." + std::to_string(e->minor_code) + ")";
}

std::vector<uint32_t> Property::as_u32() const {
  std::vector<uint32_t> out;
  if (format != 32) return out;
  out.resize(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

std::optional<Property> get_property(Conn& conn, xcb_window_t window, xcb_atom_t name, uint32_t max_bytes) {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  auto cookie = xcb_get_property(conn.c(), 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, max_bytes / 4);
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(conn.c(), cookie, nullptr));
  if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
  Property p;
  p.type = r->type;
  p.format = r->format;
  const int len = xcb_get_property_value_length(r.get());
  if (len > 0) {
    const auto* v = static_cast<const uint8_t*>(xcb_get_property_value(r.get()));
    p.bytes.assign(v, v + len);
  }
  return p;
}

}  // namespace quelt::x11
