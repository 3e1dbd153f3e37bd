#include <xcb/randr.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "desktop/screen_blank.h"
#include "desktop/x11_conn.h"

namespace quelt {

namespace {

using Ramp = CrtcRamp;

std::vector<xcb_randr_crtc_t> crtcs_of(x11::Conn& conn) {
  xcb_connection_t* c = conn.c();
  x11::Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
      xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, conn.root()), nullptr));
  if (!resources) return {};
  const xcb_randr_crtc_t* first = xcb_randr_get_screen_resources_current_crtcs(resources.get());
  return {first, first + xcb_randr_get_screen_resources_current_crtcs_length(resources.get())};
}

std::optional<Ramp> ramp_of(x11::Conn& conn, xcb_randr_crtc_t crtc) {
  xcb_connection_t* c = conn.c();
  x11::Reply<xcb_randr_get_crtc_gamma_reply_t> gamma(
      xcb_randr_get_crtc_gamma_reply(c, xcb_randr_get_crtc_gamma(c, crtc), nullptr));
  if (!gamma || gamma->size == 0) return std::nullopt;
  Ramp ramp;
  ramp.crtc = crtc;
  const uint16_t* r = xcb_randr_get_crtc_gamma_red(gamma.get());
  const uint16_t* g = xcb_randr_get_crtc_gamma_green(gamma.get());
  const uint16_t* b = xcb_randr_get_crtc_gamma_blue(gamma.get());
  ramp.red.assign(r, r + gamma->size);
  ramp.green.assign(g, g + gamma->size);
  ramp.blue.assign(b, b + gamma->size);
  return ramp;
}

bool is_black(const Ramp& ramp) {
  auto zero = [](const std::vector<uint16_t>& v) {
    return std::all_of(v.begin(), v.end(), [](uint16_t x) { return x == 0; });
  };
  return zero(ramp.red) && zero(ramp.green) && zero(ramp.blue);
}

Result<void> set_ramp(x11::Conn& conn, const Ramp& ramp) {
  xcb_connection_t* c = conn.c();
  const auto size = static_cast<uint16_t>(ramp.red.size());
  if (ramp.green.size() != size || ramp.blue.size() != size)
    return make_error("the ramp's three colours differ in length");
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_randr_set_crtc_gamma_checked(c, ramp.crtc, size, ramp.red.data(), ramp.green.data(), ramp.blue.data()));
  if (error != nullptr) {
    std::string text = x11::error_text(error);
    std::free(error);
    return make_error("the X server refused the display's gamma: " + text);
  }
  return {};
}

Ramp black_like(const Ramp& ramp) {
  Ramp black;
  black.crtc = ramp.crtc;
  black.red.assign(ramp.red.size(), 0);
  black.green.assign(ramp.red.size(), 0);
  black.blue.assign(ramp.red.size(), 0);
  return black;
}

// The identity ramp of the same length: what a display shows without any
// colour correction.
Ramp linear_like(const Ramp& ramp) {
  Ramp linear;
  linear.crtc = ramp.crtc;
  const size_t n = ramp.red.size();
  linear.red.resize(n);
  for (size_t i = 0; i < n; ++i) linear.red[i] = n > 1 ? static_cast<uint16_t>(i * 0xffff / (n - 1)) : 0xffff;
  linear.green = linear.blue = linear.red;
  return linear;
}

}  // namespace

std::string blank_saved_text(const BlankSaved& saved) {
  nlohmann::json ramps = nlohmann::json::array();
  for (const Ramp& r : saved.ramps) {
    ramps.push_back({{"crtc", r.crtc}, {"red", r.red}, {"green", r.green}, {"blue", r.blue}});
  }
  return nlohmann::json{{"display", saved.display}, {"ramps", ramps}}.dump() + "\n";
}

std::optional<BlankSaved> blank_saved_parse(std::string_view text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("display") || !j["display"].is_string() || !j.contains("ramps") ||
      !j["ramps"].is_array()) {
    return std::nullopt;
  }
  BlankSaved saved;
  saved.display = j["display"].get<std::string>();
  for (const auto& r : j["ramps"]) {
    if (!r.is_object()) return std::nullopt;
    Ramp ramp;
    try {
      ramp.crtc = r.at("crtc").get<uint32_t>();
      ramp.red = r.at("red").get<std::vector<uint16_t>>();
      ramp.green = r.at("green").get<std::vector<uint16_t>>();
      ramp.blue = r.at("blue").get<std::vector<uint16_t>>();
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;
    }
    if (ramp.red.empty() || ramp.green.size() != ramp.red.size() || ramp.blue.size() != ramp.red.size() ||
        ramp.red.size() > 0xffff) {
      return std::nullopt;
    }
    saved.ramps.push_back(std::move(ramp));
  }
  return saved;
}

struct ScreenBlank::Impl {
  std::unique_ptr<x11::Conn> conn;
};

ScreenBlank::ScreenBlank(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ScreenBlank::~ScreenBlank() = default;

Result<std::unique_ptr<ScreenBlank>> ScreenBlank::open(const std::optional<std::string>& display) {
  auto conn = x11::Conn::open(display);
  if (!conn) return conn.error();
  xcb_connection_t* c = (*conn)->c();
  x11::Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 2), nullptr));
  if (!version || (version->major_version == 1 && version->minor_version < 2)) {
    return make_error("the X server can't set its displays' brightness (no RandR 1.2)");
  }
  bool any = false;
  for (xcb_randr_crtc_t crtc : crtcs_of(**conn)) any = any || ramp_of(**conn, crtc).has_value();
  if (!any) return make_error("the X server can't set its displays' brightness (no display has a gamma ramp)");
  auto impl = std::make_unique<Impl>();
  impl->conn = std::move(*conn);
  std::unique_ptr<ScreenBlank> blank(new ScreenBlank(std::move(impl)));
  const char* env = std::getenv("DISPLAY");
  blank->saved_.display = display ? *display : (env != nullptr ? env : "");
  return blank;
}

bool ScreenBlank::remember() {
  x11::Conn& conn = *impl_->conn;
  if (conn.broken()) return false;
  bool changed = false;
  for (xcb_randr_crtc_t crtc : crtcs_of(conn)) {
    auto now = ramp_of(conn, crtc);
    if (!now || is_black(*now)) continue;
    auto known = std::find_if(saved_.ramps.begin(), saved_.ramps.end(), [&](const Ramp& r) { return r.crtc == crtc; });
    // A ramp of another length since (a new mode) is saved anew.
    if (known == saved_.ramps.end()) {
      saved_.ramps.push_back(*now);
      changed = true;
    } else if (known->red.size() != now->red.size()) {
      *known = *now;
      changed = true;
    }
  }
  return changed;
}

Result<void> ScreenBlank::blank() {
  x11::Conn& conn = *impl_->conn;
  if (conn.broken()) return conn.broken_error();
  remember();
  for (xcb_randr_crtc_t crtc : crtcs_of(conn)) {
    auto now = ramp_of(conn, crtc);
    if (!now || is_black(*now)) continue;
    if (auto set = set_ramp(conn, black_like(*now)); !set) return set;
  }
  return {};
}

void ScreenBlank::restore() {
  x11::Conn& conn = *impl_->conn;
  for (const Ramp& ramp : saved_.ramps) (void)set_ramp(conn, ramp);
  xcb_flush(conn.c());
  saved_.ramps.clear();
}

Result<std::vector<CrtcRamp>> screen_ramps(const std::optional<std::string>& display) {
  auto conn = x11::Conn::open(display);
  if (!conn) return conn.error();
  std::vector<CrtcRamp> ramps;
  for (xcb_randr_crtc_t crtc : crtcs_of(**conn)) {
    if (auto ramp = ramp_of(**conn, crtc)) ramps.push_back(std::move(*ramp));
  }
  return ramps;
}

Result<size_t> screen_blank_restore(const BlankSaved& saved) {
  auto conn = x11::Conn::open(saved.display.empty() ? std::nullopt : std::optional<std::string>(saved.display));
  if (!conn) return conn.error();
  size_t set_count = 0;
  for (xcb_randr_crtc_t crtc : crtcs_of(**conn)) {
    auto now = ramp_of(**conn, crtc);
    if (!now || !is_black(*now)) continue;
    auto kept = std::find_if(saved.ramps.begin(), saved.ramps.end(), [&](const Ramp& r) {
      return r.crtc == crtc && r.red.size() == now->red.size() && !is_black(r);
    });
    const Ramp ramp = kept != saved.ramps.end() ? *kept : linear_like(*now);
    if (auto set = set_ramp(**conn, ramp); !set) return set.error();
    ++set_count;
  }
  return set_count;
}

}  // namespace quelt
