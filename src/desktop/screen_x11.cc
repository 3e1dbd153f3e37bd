#include "desktop/screen.h"

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cstring>

#include "desktop/cursor.h"
#include "desktop/randr_x11.h"
#include "desktop/shm_image_x11.h"
#include "desktop/x11_conn.h"

namespace quelt {

namespace {

using namespace x11;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Geometry is checked against RandR at least this often, besides its events.
constexpr auto kGeometryCheck = 1s;

Result<void> check_pixel_format(Conn& conn) {
  const xcb_screen_t* s = conn.screen();
  const xcb_setup_t* setup = xcb_get_setup(conn.c());
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return make_error("the X server's images are big-endian");
  bool bpp32 = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == s->root_depth) bpp32 = it.data->bits_per_pixel == 32;
  }
  if (!bpp32) return make_error("the screen's depth " + std::to_string(s->root_depth) + " isn't 32 bits a pixel");
  for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem > 0; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != s->root_visual) continue;
      if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xff0000 &&
          v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff) {
        return {};
      }
      return make_error("the screen's colours aren't 8-bit RGB");
    }
  }
  return make_error("the screen's visual isn't listed");
}

Result<void> need_extension(Conn& conn, xcb_extension_t* ext, const char* name) {
  const auto* data = xcb_get_extension_data(conn.c(), ext);
  if (!data || !data->present) return make_error(std::string("the X server lacks ") + name);
  return {};
}

class X11Screen : public ScreenSession {
 public:
  static Result<std::unique_ptr<X11Screen>> open(const std::optional<std::string>& display, const std::string& output);
  ~X11Screen() override;

  uint64_t width() const override { return w_; }
  uint64_t height() const override { return h_; }
  int32_t left() const override { return x_; }
  int32_t top() const override { return y_; }
  Result<Acquired> acquire(std::chrono::milliseconds timeout) override;
  Result<void> copy_whole() override;
  Result<void> copy_rects(const std::vector<DamageRect>& rects) override;
  SourceSurface image() const override { return {image_, w_ * h_ * 4, w_, h_, w_ * 4}; }
  Result<PointerState> pointer() override;
  std::optional<PointerShape> pointer_shape() override;

 private:
  X11Screen() = default;
  Result<void> check_geometry();
  Result<std::vector<DamageRect>> fetch_damage();
  // Copies a rectangle of the output into `dst` (packed rows of r's width).
  Result<void> get_plain(const DamageRect& r, uint8_t* dst);

  std::unique_ptr<Conn> conn_;
  std::string output_;
  int32_t x_ = 0, y_ = 0;
  uint64_t w_ = 0, h_ = 0;
  // The kept image lives in `image_seg_` with MIT-SHM, else in `image_buf_`.
  std::unique_ptr<ShmSegment> image_seg_, scratch_seg_;
  std::vector<uint8_t> image_buf_;
  uint8_t* image_ = nullptr;
  uint32_t damage_ = 0, region_ = 0;
  int damage_event_ = -1, randr_event_ = -1, cursor_event_ = -1;
  bool cursor_dirty_ = true;  // the shape must be read again (XFixes told of a new one)
  bool first_ = true;
  bool damaged_ = false;
  bool check_now_ = false;
  Clock::time_point checked_at_;
  Reply<xcb_xfixes_get_cursor_image_reply_t> cursor_;
};

Result<std::unique_ptr<X11Screen>> X11Screen::open(const std::optional<std::string>& display,
                                                   const std::string& output) {
  auto conn = Conn::open(display);
  if (!conn.ok()) return conn.error();
  std::unique_ptr<X11Screen> s(new X11Screen());
  s->conn_ = std::move(*conn);
  s->output_ = output;
  Conn& c = *s->conn_;
  if (auto r = check_pixel_format(c); !r.ok()) return r.error();
  auto monitors = randr_monitors(c);
  if (!monitors.ok()) return monitors.error();
  const Monitor* found = nullptr;
  for (const auto& m : *monitors)
    if (m.name == output) found = &m;
  if (!found || found->width == 0 || found->height == 0) return make_error(output + " isn't attached");
  s->x_ = found->x;
  s->y_ = found->y;
  s->w_ = found->width;
  s->h_ = found->height;
  s->checked_at_ = Clock::now();

  if (auto r = need_extension(c, &xcb_damage_id, "DAMAGE"); !r.ok()) return r.error();
  if (auto r = need_extension(c, &xcb_xfixes_id, "XFIXES"); !r.ok()) return r.error();
  Reply<xcb_xfixes_query_version_reply_t> fv(
      xcb_xfixes_query_version_reply(c.c(), xcb_xfixes_query_version(c.c(), 4, 0), nullptr));
  Reply<xcb_damage_query_version_reply_t> dv(
      xcb_damage_query_version_reply(c.c(), xcb_damage_query_version(c.c(), 1, 1), nullptr));
  if (!fv || fv->major_version < 2) return make_error("the X server's XFIXES is older than 2.0");
  if (!dv) return make_error("the X server's DAMAGE doesn't answer");
  s->damage_event_ = xcb_get_extension_data(c.c(), &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
  s->region_ = xcb_generate_id(c.c());
  xcb_xfixes_create_region(c.c(), s->region_, 0, nullptr);
  s->damage_ = xcb_generate_id(c.c());
  Reply<xcb_generic_error_t> derr(xcb_request_check(
      c.c(), xcb_damage_create_checked(c.c(), s->damage_, c.root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
  if (derr) return make_error("DamageCreate: " + error_text(derr.get()));
  // A new damage object starts out with the whole screen; the first picture is whole anyway.
  xcb_damage_subtract(c.c(), s->damage_, XCB_NONE, XCB_NONE);
  randr_watch(c);
  s->randr_event_ = randr_first_event(c);
  // Shape changes come as events; the position is asked for, which is cheaper than the image.
  xcb_xfixes_select_cursor_input(c.c(), c.root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  s->cursor_event_ = xcb_get_extension_data(c.c(), &xcb_xfixes_id)->first_event + XCB_XFIXES_CURSOR_NOTIFY;

  const size_t bytes = s->w_ * s->h_ * 4;
  if (shm_available(c)) {
    auto img = ShmSegment::create(c, bytes);
    if (!img.ok()) return img.error();
    auto scratch = ShmSegment::create(c, bytes);
    if (!scratch.ok()) return scratch.error();
    s->image_seg_ = std::move(*img);
    s->scratch_seg_ = std::move(*scratch);
    s->image_ = s->image_seg_->data();
  } else {
    s->image_buf_.assign(bytes, 0);
    s->image_ = s->image_buf_.data();
  }
  xcb_flush(c.c());
  return s;
}

X11Screen::~X11Screen() {
  if (conn_ && !conn_->broken()) {
    if (damage_) xcb_damage_destroy(conn_->c(), damage_);
    if (region_) xcb_xfixes_destroy_region(conn_->c(), region_);
  }
  image_seg_.reset();
  scratch_seg_.reset();
}

Result<void> X11Screen::check_geometry() {
  checked_at_ = Clock::now();
  check_now_ = false;
  auto monitors = randr_monitors(*conn_);
  if (!monitors.ok()) return monitors.error();
  for (const auto& m : *monitors) {
    if (m.name != output_) continue;
    if (m.x != x_ || m.y != y_ || m.width != w_ || m.height != h_) {
      return make_error(output_ + " changed to " + std::to_string(m.width) + "x" + std::to_string(m.height));
    }
    return {};
  }
  return make_error(output_ + " isn't attached any more");
}

Result<std::vector<DamageRect>> X11Screen::fetch_damage() {
  xcb_connection_t* c = conn_->c();
  xcb_damage_subtract(c, damage_, XCB_NONE, region_);
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_xfixes_fetch_region_reply_t> r(xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region_), &err));
  Reply<xcb_generic_error_t> error(err);
  if (!r) return make_error("fetching the changed region: " + error_text(err));
  std::vector<DamageRect> out;
  const auto* rects = xcb_xfixes_fetch_region_rectangles(r.get());
  const int n = xcb_xfixes_fetch_region_rectangles_length(r.get());
  const int64_t ox = x_, oy = y_, ow = static_cast<int64_t>(w_), oh = static_cast<int64_t>(h_);
  for (int i = 0; i < n; ++i) {
    // Root coordinates to this output's, clipped to it.
    const int64_t l = std::max<int64_t>(rects[i].x - ox, 0), t = std::max<int64_t>(rects[i].y - oy, 0);
    const int64_t rr = std::min<int64_t>(rects[i].x + int64_t{rects[i].width} - ox, ow);
    const int64_t b = std::min<int64_t>(rects[i].y + int64_t{rects[i].height} - oy, oh);
    if (l < rr && t < b) {
      out.push_back(
          {static_cast<uint32_t>(l), static_cast<uint32_t>(t), static_cast<uint32_t>(rr), static_cast<uint32_t>(b)});
    }
  }
  return out;
}

Result<ScreenSession::Acquired> X11Screen::acquire(std::chrono::milliseconds timeout) {
  if (first_) {
    // A new session starts from the whole picture, as there is no earlier one.
    first_ = false;
    return Acquired{true, std::nullopt};
  }
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(conn_->c())) {
      Reply<xcb_generic_event_t> ev(raw);
      const int type = ev->response_type & 0x7f;
      if (type == 0) {
        return make_error(error_text(reinterpret_cast<xcb_generic_error_t*>(ev.get())));
      }
      if (type == damage_event_) {
        damaged_ = true;
      } else if (type == cursor_event_) {
        cursor_dirty_ = true;
      } else if (randr_event_ >= 0 && type >= randr_event_ && type < randr_event_ + 2) {
        check_now_ = true;
      }
    }
    if (conn_->broken()) return conn_->broken_error();
    if (check_now_ || Clock::now() - checked_at_ >= kGeometryCheck) {
      if (auto r = check_geometry(); !r.ok()) return r.error();
    }
    if (damaged_) {
      damaged_ = false;
      auto rects = fetch_damage();
      if (!rects.ok()) return rects.error();
      // Damage elsewhere on the screen is another display's.
      if (!rects->empty()) return Acquired{true, std::move(*rects)};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return Acquired{};
    if (auto r = conn_->wait_readable(left); !r.ok()) return r.error();
  }
}

Result<void> X11Screen::get_plain(const DamageRect& r, uint8_t* dst) {
  const uint16_t rw = static_cast<uint16_t>(r.right - r.left), rh = static_cast<uint16_t>(r.bottom - r.top);
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
      conn_->c(),
      xcb_get_image(conn_->c(), XCB_IMAGE_FORMAT_Z_PIXMAP, conn_->root(), static_cast<int16_t>(x_ + int64_t{r.left}),
                    static_cast<int16_t>(y_ + int64_t{r.top}), rw, rh, ~0u),
      &err));
  Reply<xcb_generic_error_t> error(err);
  if (!img) return make_error("GetImage: " + error_text(err));
  const size_t want = size_t{rw} * rh * 4;
  // Never read past what the server sent.
  if (static_cast<size_t>(xcb_get_image_data_length(img.get())) < want) return make_error("GetImage: short image");
  std::memcpy(dst, xcb_get_image_data(img.get()), want);
  return {};
}

Result<void> X11Screen::copy_whole() {
  const DamageRect all{0, 0, static_cast<uint32_t>(w_), static_cast<uint32_t>(h_)};
  if (!image_seg_) {
    std::vector<uint8_t> packed(w_ * h_ * 4);
    if (auto r = get_plain(all, packed.data()); !r.ok()) return r.error();
    std::memcpy(image_buf_.data(), packed.data(), packed.size());
    return {};
  }
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
      conn_->c(),
      xcb_shm_get_image(conn_->c(), conn_->root(), static_cast<int16_t>(x_), static_cast<int16_t>(y_),
                        static_cast<uint16_t>(w_), static_cast<uint16_t>(h_), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                        image_seg_->seg(), 0),
      &err));
  Reply<xcb_generic_error_t> error(err);
  if (!r) return make_error("ShmGetImage: " + error_text(err));
  if (r->size < w_ * h_ * 4) return make_error("ShmGetImage: short image");
  return {};
}

Result<void> X11Screen::copy_rects(const std::vector<DamageRect>& rects) {
  const uint64_t pitch = w_ * 4;
  if (!image_seg_) {
    std::vector<uint8_t> packed;
    for (const auto& r : rects) {
      const uint64_t rw = r.right - r.left, rh = r.bottom - r.top;
      packed.resize(rw * rh * 4);
      if (auto g = get_plain(r, packed.data()); !g.ok()) return g.error();
      for (uint64_t i = 0; i < rh; ++i)
        std::memcpy(image_buf_.data() + (r.top + i) * pitch + uint64_t{r.left} * 4, packed.data() + i * rw * 4, rw * 4);
    }
    return {};
  }
  // Every rectangle goes packed into the scratch segment, all requests before any answer.
  struct Piece {
    DamageRect r;
    uint64_t offset;
    xcb_shm_get_image_cookie_t cookie;
  };
  std::vector<Piece> pieces;
  uint64_t offset = 0;
  for (const auto& r : rects) {
    if (r.left >= r.right || r.top >= r.bottom || r.right > w_ || r.bottom > h_) continue;
    const uint64_t bytes = uint64_t{r.right - r.left} * (r.bottom - r.top) * 4;
    if (offset + bytes > scratch_seg_->size()) return copy_whole();
    pieces.push_back(
        {r, offset,
         xcb_shm_get_image(conn_->c(), conn_->root(), static_cast<int16_t>(x_ + int64_t{r.left}),
                           static_cast<int16_t>(y_ + int64_t{r.top}), static_cast<uint16_t>(r.right - r.left),
                           static_cast<uint16_t>(r.bottom - r.top), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, scratch_seg_->seg(),
                           static_cast<uint32_t>(offset))});
    offset += bytes;
  }
  std::optional<Error> failed;
  for (auto& p : pieces) {
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(conn_->c(), p.cookie, &err));
    Reply<xcb_generic_error_t> error(err);
    const uint64_t rw = p.r.right - p.r.left, rh = p.r.bottom - p.r.top;
    if (!reply) {
      if (!failed) failed = make_error("ShmGetImage: " + error_text(err));
      continue;
    }
    if (reply->size < rw * rh * 4) {
      if (!failed) failed = make_error("ShmGetImage: short image");
      continue;
    }
    const uint8_t* src = scratch_seg_->data() + p.offset;
    for (uint64_t i = 0; i < rh; ++i)
      std::memcpy(image_seg_->data() + (p.r.top + i) * pitch + uint64_t{p.r.left} * 4, src + i * rw * 4, rw * 4);
  }
  if (failed) return *failed;
  return {};
}

Result<PointerState> X11Screen::pointer() {
  xcb_connection_t* c = conn_->c();
  if (cursor_dirty_ || !cursor_) {
    xcb_generic_error_t* err = nullptr;
    cursor_.reset(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), &err));
    Reply<xcb_generic_error_t> error(err);
    if (!cursor_) return make_error("GetCursorImage: " + error_text(err));
    cursor_dirty_ = false;
  }
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_query_pointer_reply_t> at(xcb_query_pointer_reply(c, xcb_query_pointer(c, conn_->root()), &err));
  Reply<xcb_generic_error_t> error(err);
  if (!at) return make_error("QueryPointer: " + error_text(err));
  PointerState p;
  // Off this screen the pointer can't be seen here.
  p.visible = at->same_screen != 0;
  p.x = static_cast<int32_t>(int64_t{at->root_x} - cursor_->xhot - x_);
  p.y = static_cast<int32_t>(int64_t{at->root_y} - cursor_->yhot - y_);
  p.serial = cursor_->cursor_serial;
  return p;
}

std::optional<PointerShape> X11Screen::pointer_shape() {
  if (!cursor_) return std::nullopt;
  const auto* px = xcb_xfixes_get_cursor_image_cursor_image(cursor_.get());
  const size_t n = static_cast<size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(cursor_.get()));
  const uint32_t w = cursor_->width, h = cursor_->height;
  if (w == 0 || h == 0 || n < size_t{w} * h) return std::nullopt;
  PointerShape s;
  s.width = w;
  s.height = h;
  s.hot_x = std::min<uint32_t>(cursor_->xhot, w - 1);
  s.hot_y = std::min<uint32_t>(cursor_->yhot, h - 1);
  s.bgra = cursor_argb_to_bgra(px, size_t{w} * h);
  return s;
}

}  // namespace

Result<std::unique_ptr<ScreenSession>> x11_screen_open(const std::optional<std::string>& display,
                                                       const std::string& output) {
  auto s = X11Screen::open(display, output);
  if (!s.ok()) return s.error();
  return std::unique_ptr<ScreenSession>(std::move(*s));
}

ScreenSessionOpener x11_screen_opener(std::optional<std::string> display) {
  return [display = std::move(display)](const std::string& output) { return x11_screen_open(display, output); };
}

Result<void> x11_display_check(const std::optional<std::string>& display) {
  auto conn = Conn::open(display);
  if (!conn.ok()) return conn.error();
  if (auto r = check_pixel_format(**conn); !r.ok()) return r.error();
  if (auto r = need_extension(**conn, &xcb_damage_id, "DAMAGE"); !r.ok()) return r.error();
  if (auto r = need_extension(**conn, &xcb_xfixes_id, "XFIXES"); !r.ok()) return r.error();
  return {};
}

}  // namespace quelt
