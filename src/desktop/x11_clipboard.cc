#include "desktop/x11_clipboard.h"

#include <spdlog/spdlog.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/thread_name.h"
#include "desktop/selection_x11.h"
#include "desktop/x11_conn.h"

namespace quelt {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Data above this goes out in INCR pieces of this size.
constexpr size_t kPiece = 256 * 1024;
constexpr auto kReadTimeout = 2s;
constexpr auto kTransferIdle = 10s;
constexpr auto kWatchSettle = 50ms;

bool is_png(const std::string& b) { return b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0; }

// Some programs offer text/html as UTF-16 with a byte-order mark.
std::string html_to_utf8(std::string b) {
  while (!b.empty() && b.back() == '\0') b.pop_back();
  if (b.size() < 2 || static_cast<uint8_t>(b[0]) != 0xff || static_cast<uint8_t>(b[1]) != 0xfe) return b;
  std::string out;
  for (size_t i = 2; i + 1 < b.size(); i += 2) {
    char32_t u = static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8);
    if (u >= 0xd800 && u < 0xdc00 && i + 3 < b.size()) {
      const char32_t lo = static_cast<uint8_t>(b[i + 2]) | (static_cast<uint8_t>(b[i + 3]) << 8);
      if (lo >= 0xdc00 && lo < 0xe000) {
        u = 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00);
        i += 2;
      } else {
        u = 0xfffd;
      }
    } else if (u >= 0xd800 && u < 0xe000) {
      u = 0xfffd;
    }
    if (u != 0) text::utf8_append(out, u);
  }
  return out;
}

bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

}  // namespace

struct X11Clipboard::Impl {
  std::unique_ptr<x11::Conn> owner, reader;
  xcb_window_t owner_win = 0, reader_win = 0;
  uint8_t xfixes_event = 0;
  xcb_atom_t clipboard = 0, targets = 0, utf8 = 0, text_atom = 0, plain = 0, html_atom = 0, png = 0, incr = 0, prop = 0;

  std::mutex content_mu;
  bool owned = false;
  std::string text;
  std::optional<std::string> html, image;

  std::mutex reader_mu;
  std::atomic<uint32_t> changes{0}, own_change{0};

  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property, type;
    std::string data;
    size_t offset = 0;
    Clock::time_point idle_until;
  };
  std::vector<Transfer> transfers;  // owner thread only

  std::atomic<bool> stop{false};
  std::thread owner_thread, watch_thread;
  std::mutex watch_mu;
  std::condition_variable watch_cv;

  static xcb_window_t make_window(x11::Conn& c, uint32_t mask) {
    xcb_window_t w = xcb_generate_id(c.c());
    xcb_create_window(c.c(), XCB_COPY_FROM_PARENT, w, c.root(), -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    return w;
  }

  Result<void> start(const std::optional<std::string>& display) {
    auto o = x11::Conn::open(display);
    if (!o.ok()) return o.error();
    auto r = x11::Conn::open(display);
    if (!r.ok()) return r.error();
    owner = std::move(*o);
    reader = std::move(*r);
    auto c = owner->c();
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (ext == nullptr || !ext->present) return make_error("the X server has no XFIXES extension");
    x11::Reply<xcb_xfixes_query_version_reply_t> v(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    if (!v) return make_error("the X server's XFIXES extension doesn't answer");
    xfixes_event = ext->first_event;
    clipboard = owner->atom("CLIPBOARD");
    targets = owner->atom("TARGETS");
    utf8 = owner->atom("UTF8_STRING");
    text_atom = owner->atom("TEXT");
    plain = owner->atom("text/plain;charset=utf-8");
    html_atom = owner->atom("text/html");
    png = owner->atom("image/png");
    incr = owner->atom("INCR");
    prop = owner->atom("QUELT_CLIPBOARD");
    owner_win = make_window(*owner, XCB_EVENT_MASK_PROPERTY_CHANGE);
    xcb_xfixes_select_selection_input(c, owner_win, clipboard, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    reader_win = make_window(*reader, XCB_EVENT_MASK_PROPERTY_CHANGE);
    xcb_flush(reader->c());
    x11::Reply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    owner_thread = std::thread([this] { owner_loop(); });
    return {};
  }

  ~Impl() {
    stop = true;
    watch_cv.notify_all();
    if (watch_thread.joinable()) watch_thread.join();
    if (owner_thread.joinable()) owner_thread.join();
  }

  void take(std::string t, std::optional<std::string> h, std::optional<std::string> i) {
    {
      std::lock_guard lock(content_mu);
      text = std::move(t);
      html = std::move(h);
      image = std::move(i);
      owned = true;
    }
    xcb_set_selection_owner(owner->c(), owner_win, clipboard, XCB_CURRENT_TIME);
    xcb_flush(owner->c());
  }

  void owner_loop() {
    set_thread_name("quelt-clipboard");
    while (!stop) {
      while (xcb_generic_event_t* ev = xcb_poll_for_event(owner->c())) {
        handle(ev);
        std::free(ev);
      }
      const auto now = Clock::now();
      std::erase_if(transfers, [&](const Transfer& t) { return now > t.idle_until; });
      xcb_flush(owner->c());
      if (owner->broken()) {
        spdlog::warn("clipboard: {}", owner->broken_error().message);
        return;
      }
      (void)owner->wait_readable(100ms);
    }
  }

  void handle(xcb_generic_event_t* ev) {
    const uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_SELECTION_REQUEST) {
      serve(*reinterpret_cast<xcb_selection_request_event_t*>(ev));
    } else if (type == XCB_SELECTION_CLEAR) {
      std::lock_guard lock(content_mu);
      owned = false;
      text.clear();
      html.reset();
      image.reset();
    } else if (type == XCB_PROPERTY_NOTIFY) {
      auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
      if (p->state == XCB_PROPERTY_DELETE) next_piece(p->window, p->atom);
    } else if (type == static_cast<uint8_t>(xfixes_event + XCB_XFIXES_SELECTION_NOTIFY)) {
      auto* n = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev);
      // Our own mark first: the watcher must never see the new count before it.
      const uint32_t count = changes + 1;
      if (n->owner == owner_win) own_change = count;
      changes = count;
      if (n->owner != owner_win) {
        { std::lock_guard lock(watch_mu); }  // a watcher between its check and its wait hears this
        watch_cv.notify_all();
      }
    }
  }

  void serve(const xcb_selection_request_event_t& req) {
    const xcb_atom_t property = req.property != XCB_ATOM_NONE ? req.property : req.target;
    std::optional<std::string> data;
    xcb_atom_t data_type = req.target;
    uint8_t format = 8;
    {
      std::lock_guard lock(content_mu);
      if (!owned || req.selection != clipboard) {
      } else if (req.target == targets) {
        std::vector<xcb_atom_t> list = {targets};
        if (!text.empty()) list.insert(list.end(), {utf8, plain, text_atom});
        if (html) list.push_back(html_atom);
        if (image) list.push_back(png);
        data = std::string(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(xcb_atom_t));
        data_type = XCB_ATOM_ATOM;
        format = 32;
      } else if (!text.empty() && (req.target == utf8 || req.target == plain || req.target == text_atom)) {
        data = text;
        if (req.target == text_atom) data_type = utf8;
      } else if (html && req.target == html_atom) {
        data = *html;
      } else if (image && req.target == png) {
        data = *image;
      }
    }
    auto c = owner->c();
    if (data && data->size() > kPiece) {
      const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(c, req.requestor, XCB_CW_EVENT_MASK, &mask);
      const uint32_t size = static_cast<uint32_t>(data->size());
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property, incr, 32, 1, &size);
      transfers.push_back({req.requestor, property, data_type, std::move(*data), 0, Clock::now() + kTransferIdle});
    } else if (data) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property, data_type, format,
                          static_cast<uint32_t>(data->size() / (format / 8)), data->data());
    }
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = req.time;
    n.requestor = req.requestor;
    n.selection = req.selection;
    n.target = req.target;
    n.property = data ? property : xcb_atom_t{XCB_ATOM_NONE};
    xcb_send_event(c, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
  }

  // The requestor took the last piece (or the INCR notice): the next one, and
  // after the data an empty piece that ends the transfer.
  void next_piece(xcb_window_t window, xcb_atom_t property) {
    auto it = std::find_if(transfers.begin(), transfers.end(),
                           [&](const Transfer& t) { return t.requestor == window && t.property == property; });
    if (it == transfers.end()) return;
    const size_t n = std::min(kPiece, it->data.size() - it->offset);
    xcb_change_property(owner->c(), XCB_PROP_MODE_REPLACE, window, property, it->type, 8, static_cast<uint32_t>(n),
                        it->data.data() + it->offset);
    it->offset += n;
    it->idle_until = Clock::now() + kTransferIdle;
    if (n == 0) {
      const uint32_t none = 0;
      xcb_change_window_attributes(owner->c(), window, XCB_CW_EVENT_MASK, &none);
      transfers.erase(it);
    }
  }

  std::optional<x11::SelectionData> read(xcb_atom_t target, size_t limit) {
    return x11::selection_read(*reader, reader_win, clipboard, target, prop, limit, kReadTimeout);
  }

  std::optional<ClipboardSnapshot> snapshot() {
    {
      std::lock_guard lock(content_mu);
      if (owned) {
        ClipboardSnapshot s{text, html, image.has_value()};
        if (s.html && (s.html->size() > kClipboardHtmlMax || blank(*s.html))) s.html.reset();
        return s;
      }
    }
    std::lock_guard lock(reader_mu);
    if (reader->broken()) return std::nullopt;
    auto list = read(targets, 64 * 1024);
    if (!list) return std::nullopt;
    std::vector<xcb_atom_t> offered(list->bytes.size() / 4);
    std::memcpy(offered.data(), list->bytes.data(), offered.size() * 4);
    auto offers = [&](xcb_atom_t a) { return std::find(offered.begin(), offered.end(), a) != offered.end(); };
    ClipboardSnapshot s;
    const xcb_atom_t text_target = offers(utf8) ? utf8 : offers(plain) ? plain : xcb_atom_t{XCB_ATOM_NONE};
    if (text_target != XCB_ATOM_NONE) {
      if (auto t = read(text_target, kClipboardTextMax)) s.text = std::move(t->bytes);
    } else if (offers(XCB_ATOM_STRING)) {
      if (auto t = read(XCB_ATOM_STRING, kClipboardTextMax)) {  // Latin-1
        for (unsigned char ch : t->bytes) text::utf8_append(s.text, ch);
      }
    }
    if (!text::utf8_valid(s.text)) s.text.clear();
    if (offers(html_atom)) {
      if (auto h = read(html_atom, kClipboardHtmlMax * 2 + 2)) {
        std::string u = html_to_utf8(std::move(h->bytes));
        if (u.size() <= kClipboardHtmlMax && !blank(u) && text::utf8_valid(u)) s.html = std::move(u);
      }
    }
    s.image = offers(png);
    return s;
  }

  std::optional<std::string> picture() {
    {
      std::lock_guard lock(content_mu);
      if (owned) return image && is_png(*image) && image->size() <= kClipboardImageMax ? image : std::nullopt;
    }
    std::lock_guard lock(reader_mu);
    auto d = read(png, kClipboardImageMax);
    if (!d || !is_png(d->bytes)) return std::nullopt;
    return std::move(d->bytes);
  }

  void watch_loop(std::function<void(ClipboardSnapshot)> publish, std::chrono::milliseconds every) {
    set_thread_name("quelt-clip-watch");
    uint32_t last = changes;  // what is on the clipboard at start is not published
    std::unique_lock lock(watch_mu);
    for (;;) {
      // Another program's change wakes the watcher at once (the owner thread
      // hears of it from XFixes); the round stays as a floor.
      watch_cv.wait_for(lock, every, [&] { return stop.load() || changes.load() != last; });
      if (stop) return;
      const uint32_t seq = changes;
      if (seq == last) continue;
      last = seq;
      if (seq == own_change) continue;  // our own write
      lock.unlock();
      auto s = snapshot();
      if (s && (!s->text.empty() || s->html || s->image)) publish(std::move(*s));
      lock.lock();
      // A burst of changes is read once it settles, not once for each.
      watch_cv.wait_for(lock, kWatchSettle, [&] { return stop.load(); });
    }
  }
};

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Clipboard::~X11Clipboard() = default;

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open(const std::optional<std::string>& display) {
  auto impl = std::make_unique<Impl>();
  if (auto ok = impl->start(display); !ok.ok()) return ok.error();
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

void X11Clipboard::set_text(std::string text) { impl_->take(std::move(text), std::nullopt, std::nullopt); }

void X11Clipboard::set_rich(std::string text, std::optional<std::string> html, std::optional<std::string> image) {
  // Only PNG pictures are offered: other bytes have no agreed target here.
  if (image && !is_png(*image)) image.reset();
  impl_->take(std::move(text), std::move(html), std::move(image));
}

std::optional<std::string> X11Clipboard::get_image() { return impl_->picture(); }

std::optional<ClipboardSnapshot> X11Clipboard::read_for_viewers() { return impl_->snapshot(); }

uint32_t X11Clipboard::change_count() const { return impl_->changes; }

void X11Clipboard::watch(std::function<void(ClipboardSnapshot)> publish, std::chrono::milliseconds every) {
  if (impl_->watch_thread.joinable()) return;
  impl_->watch_thread = std::thread([impl = impl_.get(), publish = std::move(publish), every]() mutable {
    impl->watch_loop(std::move(publish), every);
  });
}

}  // namespace quelt
