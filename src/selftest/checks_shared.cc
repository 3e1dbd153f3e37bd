#include "selftest/checks_shared.h"

#include <png.h>

#include <cstring>

#include "base/base64.h"
#include "json/nlohmann.h"
#include "selftest/json_match.h"

namespace quelt::selftest {

using nlohmann::json;

std::vector<uint8_t> test_png() {
  static const uint8_t kPixels[2][8] = {{255, 0, 0, 255, 0, 255, 0, 255}, {0, 0, 255, 255, 255, 255, 255, 255}};
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return out;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, 2, 2, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (const auto& row : kPixels) png_write_row(png, const_cast<png_bytep>(row));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

template <class J>
const J* member(const J& v, const char* key) {
  return quelt::json::json_member_if(v, key);
}

template <class J>
bool tag_is(const J& event, const char* t) {
  const J* tag = member(event, "t");
  return tag && tag->is_string() && tag->template get_ref<const std::string&>() == t;
}

bool any_equal(const json& list, const json& want) {
  if (!list.is_array()) return false;
  for (const auto& e : list) {
    if (json_strict_equal(e, want)) return true;
  }
  return false;
}

}  // namespace

bool gamepad_moved_in(const json& input) {
  const json* events = member(input, "events");
  if (!events || !events->is_array()) return false;
  bool pressed = false, moved = false;
  for (const auto& e : *events) {
    if (tag_is(e, "gamepad")) {
      const json* kind = member(e, "kind");
      const json* value = member(e, "value");
      if (kind && value && json_integer_is(*kind, 0) && json_number_is(*value, 1)) pressed = true;
    } else if (tag_is(e, "moveBy")) {
      const json* dx = member(e, "dx");
      if (dx && json_number_is(*dx, 12)) moved = true;
    }
  }
  return pressed && moved;
}

bool privacy_toggled_in(const std::vector<json>& records, size_t baseline) {
  const size_t from = std::min(baseline, records.size());
  if (records.size() - from != 2) return false;
  return json_strict_equal(records[from], json(true)) && json_strict_equal(records[from + 1], json(false));
}

bool fit_requested_in(const json& fit) {
  const json* requests = member(fit, "requests");
  return requests && any_equal(*requests, json::array({1000, 700}));
}

bool extend_size_in(const std::vector<json>& records) {
  const json want = json::array({1280, 800});
  for (const auto& r : records) {
    const json* size = member(r, "size");
    if (size && json_strict_equal(*size, want)) return true;
  }
  return false;
}

bool host_clip_image_in(const json& rich, const std::vector<uint8_t>& png) {
  const json* image = member(rich, "image");
  if (!image || !image->is_string()) return false;
  auto bytes = base64::decode_canonical(image->get_ref<const std::string&>());
  return bytes && bytes->size() == png.size() && std::memcmp(bytes->data(), png.data(), png.size()) == 0;
}

bool is_error_event(const nlohmann::ordered_json& event) { return tag_is(event, "error") || tag_is(event, "_error"); }

std::vector<std::string> error_messages(const std::vector<nlohmann::ordered_json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (!is_error_event(e)) continue;
    const auto* msg = member(e, "msg");
    out.push_back(msg ? msg->dump() : "null");
  }
  return out;
}

}  // namespace quelt::selftest
