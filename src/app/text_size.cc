#include "app/text_size.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/json_io.h"

namespace quelt::app {

namespace {

bool is_step(float size) { return std::find(kTextSizes.begin(), kTextSizes.end(), size) != kTextSizes.end(); }

// The file's object, or none when it is missing, unreadable or not one.
std::optional<nlohmann::ordered_json> read_object(const std::filesystem::path& path) {
  auto read = read_file(path);
  if (!read.bytes) return std::nullopt;
  auto parsed = json_parse_object(*read.bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

float text_size_step(float size) { return is_step(size) ? size : kActualTextSize; }

float TextSizeStore::load() {
  if (cached_) return *cached_;
  float size = kActualTextSize;
  if (auto object = read_object(path_)) {
    auto found = object->find("textSize");
    if (found != object->end() && found->is_number()) size = text_size_step(found->get<float>());
  }
  cached_ = size;
  return size;
}

float TextSizeStore::save(float size) {
  size = text_size_step(size);
  cached_ = size;
  auto object = read_object(path_).value_or(nlohmann::ordered_json::object());
  object["textSize"] = static_cast<double>(size);
  if (auto text = json_dump_pretty(object)) {
    AtomicWriteOptions options;
    options.temp_path = temp_path_unique(path_);
    (void)write_file_atomic(path_, *text, options);
  }
  return size;
}

float TextSizeStore::bigger() {
  const float now = load();
  auto at = std::find(kTextSizes.begin(), kTextSizes.end(), now);
  if (at == kTextSizes.end()) return save(16);
  return save(at + 1 == kTextSizes.end() ? *at : *(at + 1));
}

float TextSizeStore::smaller() {
  const float now = load();
  auto at = std::find(kTextSizes.begin(), kTextSizes.end(), now);
  if (at == kTextSizes.end()) return save(13);
  return save(at == kTextSizes.begin() ? *at : *(at - 1));
}

}  // namespace quelt::app
