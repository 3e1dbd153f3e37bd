#include "app/window_place.h"

#include "app/app_json.h"

namespace quelt::app {

std::optional<WindowPlace> window_place_load(const std::filesystem::path& app_json) {
  auto object = app_json_read(app_json);
  if (!object) return std::nullopt;
  auto found = object->find("window");
  if (found == object->end() || !found->is_object()) return std::nullopt;
  auto size = [&](const char* key) -> int {
    auto v = found->find(key);
    if (v == found->end() || !v->is_number_integer()) return 0;
    const int64_t n = v->get<int64_t>();
    return n > 0 && n <= 100000 ? static_cast<int>(n) : 0;
  };
  WindowPlace place{size("width"), size("height"), false};
  if (place.width == 0 || place.height == 0) return std::nullopt;
  auto maximised = found->find("maximised");
  place.maximised = maximised != found->end() && *maximised == true;
  return place;
}

void window_place_save(const std::filesystem::path& app_json, const WindowPlace& place) {
  app_json_change(app_json, [&](nlohmann::ordered_json& object) {
    object["window"] = {{"width", place.width}, {"height", place.height}, {"maximised", place.maximised}};
  });
}

}  // namespace quelt::app
