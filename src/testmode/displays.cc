#include "testmode/displays.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "capture/video_state.h"

namespace quelt {

namespace {

std::optional<uint64_t> parse_number(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 9) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
  }
  return v;
}

struct Rgba {
  uint8_t b, g, r, a;
};

constexpr Rgba kTargetColours[] = {{200, 80, 30, 255}, {30, 160, 89, 255}, {170, 60, 160, 255}, {60, 60, 200, 255}};
constexpr Rgba kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};
constexpr Rgba kHeader{208, 112, 48, 255}, kBackground{245, 245, 245, 255};

void fill(uint8_t* px, uint64_t count, Rgba c) {
  uint32_t v;
  std::memcpy(&v, &c, 4);
  auto* p = reinterpret_cast<uint32_t*>(px);
  std::fill(p, p + count, v);
}

void fill_rect(CapturedFrame& f, uint64_t x0, uint64_t y0, uint64_t w, uint64_t h, Rgba c) {
  const uint64_t x1 = std::min(f.width, x0 + w), y1 = std::min(f.height, y0 + h);
  if (x0 >= x1) return;
  for (uint64_t y = y0; y < y1; ++y) fill(f.pixels.data() + y * f.stride + x0 * 4, x1 - x0, c);
}

// The bench page: text-like ink lines under a header every 17 bands.
std::shared_ptr<const std::vector<uint8_t>> build_page(uint64_t width, uint64_t height) {
  auto page = std::make_shared<std::vector<uint8_t>>(width * height * 4);
  const uint64_t m = width > 200 ? width - 200 : 1;
  for (uint64_t row = 0; row < height; ++row) {
    uint8_t* line = page->data() + row * width * 4;
    const uint64_t b = row / 24, in_band = row % 24;
    if (b % 17 == 0) {
      fill(line, width, kHeader);
      continue;
    }
    fill(line, width, kBackground);
    if (in_band < 5 || in_band > 17) continue;
    const uint64_t end = (b * 7919) % m + 40;
    const Rgba ink{32, 32, static_cast<uint8_t>(32 + 32 * (b % 3)), 255};
    for (uint64_t x = 41; x < end && x < width; ++x) {
      if (x % 9 <= 6 && (b * 31 + x / 9) % 7 != 0 && (b + row * 7 + x * 13) % 5 < 3) {
        std::memcpy(line + x * 4, &ink, 4);
      }
    }
  }
  return page;
}

struct PageCache {
  std::mutex mu;
  uint64_t width = 0, height = 0;
  std::shared_ptr<const std::vector<uint8_t>> page;
};

PageCache& page_cache() {
  static PageCache* c = new PageCache();
  return *c;
}

std::shared_ptr<const std::vector<uint8_t>> page_for(uint64_t width, uint64_t height) {
  auto& c = page_cache();
  std::lock_guard lock(c.mu);
  if (!c.page || c.width != width || c.height != height) {
    c.page = build_page(width, height);
    c.width = width;
    c.height = height;
  }
  return c.page;
}

uint64_t stamp_cell(uint64_t width) { return width >= 320 ? width / 64 : 4; }

void draw_stamp(CapturedFrame& f, uint64_t counter, uint32_t now_ms) {
  const uint64_t t = now_ms & 0xFFFFFF;
  const uint8_t check = static_cast<uint8_t>(0xA5 ^ (counter & 0xFF) ^ ((counter >> 8) & 0xFF) ^ (t & 0xFF) ^
                                             ((t >> 8) & 0xFF) ^ ((t >> 16) & 0xFF));
  const uint64_t k = (counter & 0xFFFF) | (t << 16) | (uint64_t{check} << 40);
  const uint64_t g = stamp_cell(f.width);
  for (uint64_t i = 0; i < 48; ++i) {
    fill_rect(f, g * ((i % 16) + 1), g * ((i / 16) + 1), g, g, (k >> i) & 1 ? kWhite : kBlack);
  }
}

}  // namespace

TestSize test_size_parse(const char* text) {
  TestSize fallback;
  if (!text) return fallback;
  std::string_view s(text);
  auto x = s.find('x');
  if (x == std::string_view::npos) return fallback;
  auto w = parse_number(s.substr(0, x)), h = parse_number(s.substr(x + 1));
  if (!w || !h) return fallback;
  if (*w % 2 || *w < 128 || *w > 7680 || *h % 2 || *h < 128 || *h > 4320) return fallback;
  return {*w, *h};
}

TestSize test_size_from_env() { return test_size_parse(std::getenv("QUELT_TEST_SIZE")); }

BenchMode bench_mode_parse(const char* text) {
  if (!text) return BenchMode::kNone;
  std::string_view s(text);
  if (s == "anim") return BenchMode::kAnim;
  if (s == "scroll") return BenchMode::kScroll;
  if (s == "still") return BenchMode::kStill;
  if (s == "noise") return BenchMode::kNoise;
  return BenchMode::kNone;
}

BenchMode test_bench() {
  static const BenchMode mode = bench_mode_parse(std::getenv("QUELT_TEST_BENCH"));
  return mode;
}

TestEncoderState& test_encoder_state() {
  static TestEncoderState* s = new TestEncoderState();  // read by the target threads for the process's life
  return *s;
}

CapturedFrame testmode_draw_frame(size_t index, uint64_t width, uint64_t height, uint64_t counter) {
  return testmode_draw_frame(index, width, height, counter, test_bench(),
                             static_cast<uint32_t>(process_uptime_us() / 1000));
}

CapturedFrame testmode_draw_frame(size_t index, uint64_t width, uint64_t height, uint64_t counter, BenchMode bench,
                                  uint32_t now_ms) {
  CapturedFrame f;
  testmode_draw_into(f, index, width, height, counter, bench, now_ms);
  return f;
}

namespace {

bool plain_pattern(size_t index, BenchMode bench) { return bench == BenchMode::kNone || index > 1; }

// Everything under the overlays: the target colour, or the (scrolled) page.
// Noise covers the whole picture, so it needs no base at all.
void draw_base(CapturedFrame& f, size_t index, uint64_t counter, BenchMode bench,
               const std::shared_ptr<const std::vector<uint8_t>>& page) {
  if (plain_pattern(index, bench)) {
    fill(f.pixels.data(), f.width * f.height, kTargetColours[std::min<size_t>(index, 3)]);
    return;
  }
  if (bench == BenchMode::kNoise) return;
  const uint64_t row_bytes = f.width * 4;
  const uint64_t off = bench == BenchMode::kScroll ? (counter * 6) % f.height : 0;
  // Rows off..height-1 then 0..off-1 of the page, as two straight copies.
  std::memcpy(f.pixels.data(), page->data() + off * row_bytes, (f.height - off) * row_bytes);
  std::memcpy(f.pixels.data() + (f.height - off) * row_bytes, page->data(), off * row_bytes);
}

void restore_base(CapturedFrame& f, size_t index, const std::vector<uint8_t>* page, const TestCanvas::Area& a) {
  const uint64_t x1 = std::min(f.width, a.x + a.w), y1 = std::min(f.height, a.y + a.h);
  if (a.x >= x1) return;
  for (uint64_t y = a.y; y < y1; ++y) {
    uint8_t* dst = f.pixels.data() + y * f.stride + a.x * 4;
    if (page)
      std::memcpy(dst, page->data() + y * f.stride + a.x * 4, (x1 - a.x) * 4);
    else
      fill(dst, x1 - a.x, kTargetColours[std::min<size_t>(index, 3)]);
  }
}

// Draws what moves, noting each area it covered.
void draw_overlays(CapturedFrame& f, size_t index, uint64_t counter, BenchMode bench, uint32_t now_ms,
                   std::vector<TestCanvas::Area>* areas) {
  const uint64_t width = f.width, height = f.height;
  auto note = [&](uint64_t x, uint64_t y, uint64_t w, uint64_t h) {
    if (areas) areas->push_back({x, y, w, h});
  };
  if (plain_pattern(index, bench)) {
    fill_rect(f, (counter * 8) % width, 0, 24, height, kWhite);
    note((counter * 8) % width, 0, 24, height);
    return;
  }
  if (bench == BenchMode::kAnim) {
    const uint64_t s = height < 68 ? 16 : height / 4;
    const uint64_t top = height < 68 ? height / 2 - 8 : height / 2 - height / 8;
    if (width > s) {  // the square needs room to move
      const uint8_t c = static_cast<uint8_t>(counter & 0xFF);
      const uint64_t left = (counter * 8) % (width - s);
      fill_rect(f, left, top, s, s, Rgba{static_cast<uint8_t>(c ^ 0x40), 64, static_cast<uint8_t>(c ^ 0xE0), 255});
      note(left, top, s, s);
    }
  } else if (bench == BenchMode::kNoise) {
    for (uint64_t by = 0; by < height; by += 16)
      for (uint64_t bx = 0; bx < width; bx += 16) {
        const uint64_t h = (counter * 83492791 ^ by * 19349663 ^ bx * 73856093) * 0x9E3779B97F4A7C15ull;
        fill_rect(f, bx, by, 16, 16, Rgba{uint8_t(h >> 56), uint8_t((h >> 48) & 255), uint8_t((h >> 40) & 255), 255});
      }
  }
  draw_stamp(f, counter, now_ms);
  const uint64_t g = stamp_cell(width);
  note(g, g, 16 * g, 3 * g);
}

void size_frame(CapturedFrame& f, uint64_t width, uint64_t height) {
  f.rgba = false;
  f.width = width;
  f.height = height;
  f.stride = width * 4;
  f.pixels.resize(width * height * 4);  // every byte is drawn, so a reused buffer needs no clearing
}

}  // namespace

void testmode_draw_into(CapturedFrame& f, size_t index, uint64_t width, uint64_t height, uint64_t counter,
                        BenchMode bench, uint32_t now_ms) {
  size_frame(f, width, height);
  if (width == 0 || height == 0) return;
  std::shared_ptr<const std::vector<uint8_t>> page;
  if (!plain_pattern(index, bench) && bench != BenchMode::kNoise) page = page_for(width, height);
  draw_base(f, index, counter, bench, page);
  draw_overlays(f, index, counter, bench, now_ms, nullptr);
}

const CapturedFrame& TestCanvas::draw(size_t index, uint64_t width, uint64_t height, uint64_t counter, BenchMode bench,
                                      uint32_t now_ms) {
  // Only a still base can be patched: scroll moves every row and noise redraws all.
  const bool patchable = plain_pattern(index, bench) || bench == BenchMode::kAnim || bench == BenchMode::kStill;
  const bool same = valid_ && frame_.width == width && frame_.height == height && index_ == index && bench_ == bench &&
                    frame_.pixels.size() == width * height * 4;
  if (width == 0 || height == 0) {
    size_frame(frame_, width, height);
    valid_ = false;
    return frame_;
  }
  std::shared_ptr<const std::vector<uint8_t>> page;
  if (!plain_pattern(index, bench) && bench != BenchMode::kNoise) page = page_for(width, height);
  if (patchable && same && page == page_) {
    for (const auto& a : drawn_) restore_base(frame_, index, page.get(), a);
  } else {
    size_frame(frame_, width, height);
    draw_base(frame_, index, counter, bench, page);
  }
  drawn_.clear();
  draw_overlays(frame_, index, counter, bench, now_ms, &drawn_);
  valid_ = patchable;
  index_ = index;
  bench_ = bench;
  page_ = std::move(page);
  frame_.rgba = false;
  return frame_;
}

CapturedFrame& TestCanvas::frame() {
  valid_ = false;  // the caller may change the pixels
  return frame_;
}

namespace {

template <class Bright>
std::optional<TestStamp> read_stamp(uint64_t width, uint64_t height, Bright bright) {
  const uint64_t g = stamp_cell(width);
  if (18 * g > width || 4 * g > height) return std::nullopt;
  uint64_t k = 0;
  for (uint64_t i = 0; i < 48; ++i) {
    // The middle of each cell, away from edges that a codec blurs.
    if (bright(g * ((i % 16) + 1) + g / 2, g * ((i / 16) + 1) + g / 2)) k |= uint64_t{1} << i;
  }
  TestStamp s;
  s.counter = static_cast<uint16_t>(k & 0xFFFF);
  s.ms = static_cast<uint32_t>((k >> 16) & 0xFFFFFF);
  const uint8_t check = static_cast<uint8_t>(k >> 40);
  const uint8_t want = static_cast<uint8_t>(0xA5 ^ (s.counter & 0xFF) ^ (s.counter >> 8) ^ (s.ms & 0xFF) ^
                                            ((s.ms >> 8) & 0xFF) ^ ((s.ms >> 16) & 0xFF));
  s.check_ok = check == want;
  return s;
}

}  // namespace

std::optional<TestStamp> testmode_read_stamp(const uint8_t* bgra, uint64_t width, uint64_t height, uint64_t stride) {
  return read_stamp(width, height, [&](uint64_t x, uint64_t y) {
    const uint8_t* p = bgra + y * stride + x * 4;
    return (unsigned(p[0]) + p[1] + p[2]) / 3 >= 128;
  });
}

std::optional<TestStamp> testmode_read_stamp_luma(const uint8_t* luma, uint64_t width, uint64_t height,
                                                  uint64_t stride) {
  return read_stamp(width, height, [&](uint64_t x, uint64_t y) { return luma[y * stride + x] >= 126; });
}

// ---- the test source ----

namespace {

struct WindowRow {
  const char* app;
  const char* title;
};
constexpr WindowRow kWindows[] = {{"Notes", "Notes — todo.txt"}, {"Terminal", "Terminal"}};

}  // namespace

std::vector<DisplayDesc> testmode_records_fold(uint64_t width, uint64_t height, uint32_t displays,
                                               const std::vector<uint32_t>& window_ids, uint32_t first_position) {
  std::vector<DisplayDesc> out;
  out.reserve(displays + window_ids.size());
  const double W = double(width), H = double(height);
  for (uint32_t i = 0; i < displays; ++i) out.push_back({i, width, height, W * i, 0, W, H, i == 0, false, 0});
  uint32_t k = first_position;
  for (uint32_t id : window_ids) {
    out.push_back({id, 480, 320, 40.0 + 60.0 * k, 40, 480, 320, false, false, 0});
    ++k;
  }
  return out;
}

TestDisplays::TestDisplays(TestSize size, uint32_t fps_cap)
    : targets_(testmode_records_fold(size.width, size.height, 2, {100, 101})), fps_cap_(fps_cap) {
  for (size_t i = 0; i < kTestTargets; ++i) {
    slots_[i] = -1;
    // Nobody has asked for a picture yet: the first receiver's request
    // starts the encoding.
    keyframes_[i] = false;
    wanted_[i] = targets_[i].width;
  }
}

std::vector<DisplayDesc> TestDisplays::selected_displays() {
  std::lock_guard lock(selection_mu_);
  std::vector<DisplayDesc> out;
  for (uint32_t i : selection_) out.push_back(targets_[i]);
  return out;
}

void TestDisplays::request_keyframe(std::optional<uint8_t> slot) {
  for (size_t i = 0; i < kTestTargets; ++i) {
    const int32_t s = slots_[i];
    if (slot ? s == int32_t{*slot} : s >= 0) keyframes_[i] = true;
  }
  wake();
}

void TestDisplays::wake() {
  {
    std::lock_guard lock(wake_mu_);
    ++wakes_;
  }
  wake_cv_.notify_all();
}

bool TestDisplays::idle_until(std::chrono::steady_clock::time_point deadline, uint64_t& seen) {
  std::unique_lock lock(wake_mu_);
  const bool woken = wake_cv_.wait_until(lock, deadline, [&] { return wakes_ != seen; });
  seen = wakes_;
  return woken;
}

Result<std::vector<DisplayDesc>> TestDisplays::open_capture(const CaptureTarget& target) {
  std::vector<uint32_t> sel;
  if (auto* single = std::get_if<CaptureTarget::Single>(&target.v)) {
    if (single->index && *single->index > 1) return make_error("unknown display");
    sel = {single->index.value_or(0)};
  } else if (std::holds_alternative<CaptureTarget::All>(target.v)) {
    sel = {0, 1};
  } else if (auto* w = std::get_if<CaptureTarget::Window>(&target.v)) {
    for (uint32_t i = 0; i < targets_.size(); ++i) {
      if (targets_[i].id > 99 && targets_[i].id == w->handle) {
        sel = {i};
        break;
      }
    }
    if (sel.empty()) return make_error("that window is gone");
  } else {
    return make_error("app sessions aren't simulated in test mode");
  }
  for (auto& s : slots_) s = -1;
  for (size_t k = 0; k < sel.size(); ++k) {
    slots_[sel[k]] = static_cast<int32_t>(k);
    keyframes_[sel[k]] = true;
  }
  wake();
  std::vector<DisplayDesc> out;
  {
    std::lock_guard lock(selection_mu_);
    selection_ = sel;
  }
  for (uint32_t i : sel) out.push_back(targets_[i]);
  return out;
}

Result<std::vector<DisplayDesc>> TestDisplays::all_displays() {
  return std::vector<DisplayDesc>{targets_[0], targets_[1]};
}

void TestDisplays::set_bitrate(uint32_t bps) { test_encoder_state().bitrate = bps; }

void TestDisplays::set_encode_widths(const std::vector<std::optional<uint64_t>>& limits) {
  for (size_t i = 0; i < kTestTargets; ++i) {
    const int32_t s = slots_[i];
    if (s < 0) continue;
    uint64_t wanted = targets_[i].width;
    if (size_t(s) < limits.size() && limits[s] && *limits[s] < wanted) wanted = *limits[s];
    wanted_[i] = wanted;
  }
}

void TestDisplays::set_frame_rate(uint32_t fps) {
  test_encoder_state().fps = std::clamp<uint32_t>(fps, 1, std::max<uint32_t>(fps_cap_, 1));
}

Result<std::vector<WindowEntry>> TestDisplays::list_windows() {
  std::vector<WindowEntry> out;
  for (size_t k = 0; k < 2; ++k) {
    const auto& t = targets_[2 + k];
    WindowEntry e;
    e.id = t.id;
    e.app = kWindows[k].app;
    e.title = kWindows[k].title;
    e.width = t.width;
    e.height = t.height;
    e.x = t.x;
    e.y = t.y;
    e.points_width = t.points_width;
    e.points_height = t.points_height;
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<size_t> TestDisplays::target_of_slot(uint8_t slot) {
  for (size_t i = 0; i < kTestTargets; ++i)
    if (slots_[i] == int32_t{slot}) return i;
  return std::nullopt;
}

std::shared_ptr<const LosslessPicture> TestDisplays::lossless_source(uint8_t slot) {
  auto i = target_of_slot(slot);
  if (!i) return nullptr;
  std::lock_guard lock(raw_mu_);
  return raw_frames_[*i].second;
}

std::optional<uint64_t> TestDisplays::frame_count(uint8_t slot) {
  auto i = target_of_slot(slot);
  if (!i) return std::nullopt;
  std::lock_guard lock(raw_mu_);
  return raw_frames_[*i].first;
}

void TestDisplays::keep_raw(size_t index, std::shared_ptr<const LosslessPicture> picture) {
  if (index >= raw_frames_.size()) return;
  std::lock_guard lock(raw_mu_);
  raw_frames_[index] = {raw_frames_[index].first + 1, std::move(picture)};
}

std::optional<ScaledPicture> TestDisplays::screenshot(uint32_t display, Box limit) {
  size_t index;
  if (display == targets_[0].id)
    index = 0;
  else if (display == targets_[1].id)
    index = 1;
  else
    return std::nullopt;
  const auto& t = targets_[index];
  // fmin passes over a ratio that is not a number.
  const double f =
      std::fmin(std::fmin(double(limit.width) / double(t.width), double(limit.height) / double(t.height)), 1.0);
  auto side = [&](uint64_t v) { return std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(f * double(v)))); };
  const auto& st = test_encoder_state();
  const uint64_t counter = st.screen_moving ? process_uptime_us() / 33'333 : st.screen_steps.load();
  auto frame = testmode_draw_frame(index, side(t.width), side(t.height), counter);
  ScaledPicture out;
  out.width = frame.width;
  out.height = frame.height;
  out.pixels = std::move(frame.pixels);
  return out;
}

void TestDisplays::set_lossless(bool on) {
  auto& st = test_encoder_state();
  if (st.keep_raw.exchange(on) != on && test_bench() != BenchMode::kNone) {
    for (auto& k : keyframes_) k = true;
  }
  wake();
}

}  // namespace quelt
