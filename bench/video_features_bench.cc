// Viewer-facing video features: a lossless crop (change scan and PNG) beside
// libpng encoding the same crop alone, pointer shape conversion beside a
// copy of the shape, and numbered marks on a 1080p picture beside a copy of it.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
#include <random>

#include "bench/ratio_main.h"
#include "codec/png_crop.h"
#include "testmode/displays.h"
#include "video/cursor_shape.h"
#include "video/lossless_crops.h"
#include "video/marks.h"

namespace {

using namespace quelt;
constexpr uint64_t kW = 1920, kH = 1080;

LosslessPicture page(uint64_t counter) {
  auto f = testmode_draw_frame(0, kW, kH, counter, BenchMode::kStill, 1000);
  return LosslessPicture{std::move(f.pixels), kW, kH, 0};
}

// The previous picture differs from `next` inside `rect` only.
LosslessPicture changed_in(const LosslessPicture& next, PixelRect rect) {
  LosslessPicture prev = next;
  for (uint64_t y = rect.y; y < rect.y + rect.h; ++y)
    for (uint64_t x = rect.x; x < rect.x + rect.w; ++x) prev.pixels[(y * kW + x) * 4 + 1] ^= 0x20;
  return prev;
}

constexpr PixelRect kWhole{0, 0, kW, kH};
constexpr PixelRect kWindow{640, 360, 640, 360};

void crop(benchmark::State& state, PixelRect change) {
  const auto next = page(1);
  const auto prev = changed_in(next, change);
  size_t bytes = 0;
  for (auto _ : state) {
    auto rect = lossless_diff_rect(&prev, next);
    auto png = png_encode_crop(next, *rect);
    bytes = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  state.counters["png_bytes"] = double(bytes);
}

// libpng alone: rows straight out of the picture (B, G, R, filler), same level.
std::vector<uint8_t> libpng_only(const LosslessPicture& pic, PixelRect r) {
  struct Out {
    std::vector<uint8_t> bytes;
  } out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, png_size_t n) {
        auto* o = static_cast<Out*>(png_get_io_ptr(p));
        o->bytes.insert(o->bytes.end(), d, d + n);
      },
      nullptr);
  png_set_IHDR(png, info, png_uint_32(r.w), png_uint_32(r.h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  std::vector<png_bytep> rows(r.h);
  for (uint64_t y = 0; y < r.h; ++y)
    rows[y] = const_cast<png_bytep>(pic.pixels.data() + (r.y + y) * pic.width * 4 + r.x * 4);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(out.bytes);
}

void crop_reference(benchmark::State& state, PixelRect change) {
  const auto next = page(1);
  size_t bytes = 0;
  for (auto _ : state) {
    auto png = libpng_only(next, change);
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = double(bytes);
}

void BM_LosslessCropWhole1080p(benchmark::State& s) { crop(s, kWhole); }
void BM_LibpngWhole1080pReference(benchmark::State& s) { crop_reference(s, kWhole); }
void BM_LosslessCropWindowIn1080p(benchmark::State& s) { crop(s, kWindow); }
void BM_LibpngWindowReference(benchmark::State& s) { crop_reference(s, kWindow); }

// The change scan alone on an unchanged picture: one comparison per row.
void BM_DiffScanUnchanged1080p(benchmark::State& state) {
  const auto a = page(1), b = a;
  for (auto _ : state) benchmark::DoNotOptimize(lossless_diff_rect(&a, b));
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_MemcmpReference1080p(benchmark::State& state) {
  const auto a = page(1), b = a;
  for (auto _ : state) benchmark::DoNotOptimize(std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()));
}

std::vector<uint8_t> random_bytes(size_t n, bool premultiplied) {
  std::mt19937 rng(3);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i += 4) {
    const uint8_t a = static_cast<uint8_t>(rng());
    for (int c = 0; c < 3; ++c) v[i + c] = premultiplied ? uint8_t(rng() % (a + 1u)) : uint8_t(rng());
    v[i + 3] = a;
  }
  return v;
}

void BM_CursorColour32(benchmark::State& state) {
  const auto bgra = random_bytes(32 * 32 * 4, true);
  for (auto _ : state) benchmark::DoNotOptimize(cursor_color_to_rgba(32, 32, bgra, std::nullopt).data());
}

void BM_CursorMono32(benchmark::State& state) {
  std::vector<uint8_t> and_mask(32 * 32), xor_mask(32 * 32);
  for (size_t i = 0; i < and_mask.size(); ++i) {
    and_mask[i] = (i % 7) != 0;
    xor_mask[i] = (i % 5) == 0;
  }
  for (auto _ : state) benchmark::DoNotOptimize(cursor_mono_to_rgba(32, 32, and_mask, xor_mask).data());
}

void BM_CursorColour256(benchmark::State& state) {
  const auto bgra = random_bytes(256 * 256 * 4, true);
  for (auto _ : state) benchmark::DoNotOptimize(cursor_color_to_rgba(256, 256, bgra, std::nullopt).data());
}

void BM_CopyShape32Reference(benchmark::State& state) {
  const auto bgra = random_bytes(32 * 32 * 4, true);
  for (auto _ : state) {
    std::vector<uint8_t> copy(bgra);
    benchmark::DoNotOptimize(copy.data());
  }
}

void BM_CopyShape256Reference(benchmark::State& state) {
  const auto bgra = random_bytes(256 * 256 * 4, true);
  for (auto _ : state) {
    std::vector<uint8_t> copy(bgra);
    benchmark::DoNotOptimize(copy.data());
  }
}

// Forty marks of element size over a 1080p picture, as a marked screenshot has.
void BM_Marks40On1080p(benchmark::State& state) {
  auto pic = page(1);
  for (auto _ : state) {
    for (uint64_t k = 0; k < 40; ++k) {
      marks_draw(pic.pixels, kW, kH, k + 1, {double(40 + (k % 8) * 230), double(30 + (k / 8) * 200), 180.0, 60.0});
    }
    benchmark::DoNotOptimize(pic.pixels.data());
  }
}

void BM_Memcpy1080pReference(benchmark::State& state) {
  const auto pic = page(1);
  std::vector<uint8_t> dst(pic.pixels.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), pic.pixels.data(), dst.size());
    benchmark::DoNotOptimize(dst.data());
  }
}

BENCHMARK(BM_LosslessCropWhole1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngWhole1080pReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LosslessCropWindowIn1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngWindowReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffScanUnchanged1080p)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcmpReference1080p)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CursorColour32);
BENCHMARK(BM_CursorMono32);
BENCHMARK(BM_CopyShape32Reference);
BENCHMARK(BM_CursorColour256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyShape256Reference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Marks40On1080p)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy1080pReference)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(argc, argv,
                                       {{"BM_LosslessCropWhole1080p", "BM_LibpngWhole1080pReference"},
                                        {"BM_LosslessCropWindowIn1080p", "BM_LibpngWindowReference"},
                                        {"BM_DiffScanUnchanged1080p", "BM_MemcmpReference1080p"},
                                        {"BM_CursorColour32", "BM_CopyShape32Reference"},
                                        {"BM_CursorMono32", "BM_CopyShape32Reference"},
                                        {"BM_CursorColour256", "BM_CopyShape256Reference"},
                                        {"BM_Marks40On1080p", "BM_Memcpy1080pReference"}});
}
