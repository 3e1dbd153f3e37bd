#include "app/text_size.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/app_json.h"

namespace quelt::app {

namespace {

bool is_step(float size) { return std::find(kTextSizes.begin(), kTextSizes.end(), size) != kTextSizes.end(); }

}  // namespace

float text_size_step(float size) { return is_step(size) ? size : kActualTextSize; }

float TextSizeStore::load() {
  if (cached_) return *cached_;
  float size = kActualTextSize;
  if (auto object = app_json_read(path_)) {
    auto found = object->find("textSize");
    if (found != object->end() && found->is_number()) size = text_size_step(found->get<float>());
  }
  cached_ = size;
  return size;
}

float TextSizeStore::save(float size) {
  size = text_size_step(size);
  cached_ = size;
  app_json_change(path_, [size](nlohmann::ordered_json& object) { object["textSize"] = static_cast<double>(size); });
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
