#include <xcb/xfixes.h>

#include <algorithm>

#include "desktop/cursor.h"
#include "desktop/x11_conn.h"

namespace quelt {

namespace {

using namespace x11;

// A shape larger than this either way is not passed on (viewers keep the old one).
constexpr uint32_t kMaxSide = 256;

uint8_t unpremultiply(uint32_t c, uint32_t a) {
  return static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
}

template <int R, int G, int B>
std::vector<uint8_t> convert(const uint32_t* argb, size_t count) {
  std::vector<uint8_t> out(count * 4, 0);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = argb[i], a = p >> 24;
    if (a == 0) continue;  // transparent stays all zero
    uint8_t* o = out.data() + i * 4;
    o[R] = unpremultiply((p >> 16) & 0xff, a);
    o[G] = unpremultiply((p >> 8) & 0xff, a);
    o[B] = unpremultiply(p & 0xff, a);
    o[3] = static_cast<uint8_t>(a);
  }
  return out;
}

class X11Cursor : public CursorSource {
 public:
  explicit X11Cursor(std::optional<std::string> display) : display_(std::move(display)) {}

  std::optional<CursorSnapshot> poll(VideoSource&) override {
    if (!conn_ || conn_->broken()) {
      conn_.reset();
      auto c = Conn::open(display_);
      if (!c.ok()) return std::nullopt;
      const auto* ext = xcb_get_extension_data((*c)->c(), &xcb_xfixes_id);
      if (!ext || !ext->present) return std::nullopt;
      Reply<xcb_xfixes_query_version_reply_t> v(
          xcb_xfixes_query_version_reply((*c)->c(), xcb_xfixes_query_version((*c)->c(), 4, 0), nullptr));
      if (!v) return std::nullopt;
      conn_ = std::move(*c);
      serial_.reset();  // a new server numbers its cursors afresh
    }
    xcb_connection_t* c = conn_->c();
    Reply<xcb_xfixes_get_cursor_image_reply_t> r(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!r) return std::nullopt;
    CursorSnapshot snap;
    snap.x = r->x;
    snap.y = r->y;
    snap.visible = true;
    snap.width = r->width;
    snap.height = r->height;
    snap.hot_x = r->width ? std::min<uint32_t>(r->xhot, r->width - 1u) : 0;
    snap.hot_y = r->height ? std::min<uint32_t>(r->yhot, r->height - 1u) : 0;
    if (serial_ != r->cursor_serial) {
      const uint32_t w = r->width, h = r->height;
      const size_t n = static_cast<size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(r.get()));
      // An unusable shape is not remembered, so it is read again next time.
      if (w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide && n >= size_t{w} * h) {
        snap.picture = cursor_argb_to_rgba(xcb_xfixes_get_cursor_image_cursor_image(r.get()), size_t{w} * h);
        serial_ = r->cursor_serial;
      }
    }
    return snap;
  }

 private:
  std::optional<std::string> display_;
  std::unique_ptr<Conn> conn_;
  std::optional<uint32_t> serial_;
};

}  // namespace

std::vector<uint8_t> cursor_argb_to_bgra(const uint32_t* argb, size_t count) { return convert<2, 1, 0>(argb, count); }
std::vector<uint8_t> cursor_argb_to_rgba(const uint32_t* argb, size_t count) { return convert<0, 1, 2>(argb, count); }

std::unique_ptr<CursorSource> x11_cursor_source(std::optional<std::string> display) {
  return std::make_unique<X11Cursor>(std::move(display));
}

}  // namespace quelt
