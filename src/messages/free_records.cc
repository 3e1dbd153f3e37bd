#include "messages/free_records.h"

#include <cmath>

#include "json/nlohmann.h"

namespace quelt::messages {

namespace {

using Json = nlohmann::ordered_json;

const Json& member(const Json& j, const char* key) { return json::json_member_or_null(j, key); }

std::optional<uint64_t> unsigned_member(const Json& j, const char* key) {
  const Json& v = member(j, key);
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

std::optional<std::string> string_member(const Json& j, const char* key) {
  const Json& v = member(j, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

}  // namespace

std::optional<StrokePiece> stroke_read(const json::Any& stroke) {
  const Json j = Json::parse(stroke.text(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  StrokePiece piece;
  piece.id = member(j, "id").dump();
  piece.stream = unsigned_member(j, "stream").value_or(0);
  piece.color = string_member(j, "color");
  const Json& points = member(j, "points");
  if (points.is_array()) {
    for (const Json& p : points) {
      if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) continue;
      piece.points.emplace_back(p[0].get<float>(), p[1].get<float>());
    }
  }
  return piece;
}

json::Any stroke_write(std::string_view id, uint64_t stream, std::string_view color,
                       const std::vector<std::pair<float, float>>& points) {
  auto round4 = [](float v) -> Json {
    if (!std::isfinite(v)) return nullptr;
    // In double: a float's nearest value would print with a tail of digits.
    return std::round(static_cast<double>(v) * 10000) / 10000;
  };
  Json list = Json::array();
  for (auto [x, y] : points) list.push_back({round4(x), round4(y)});
  const Json stroke = {{"id", id}, {"stream", stream}, {"color", color}, {"points", std::move(list)}};
  return json::from_ordered(stroke);
}

std::optional<NowPlayingShown> now_playing_read(const json::Any& info) {
  const Json j = Json::parse(info.text(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto title = string_member(j, "title");
  if (!title) return std::nullopt;
  return NowPlayingShown{std::move(*title), string_member(j, "artist").value_or(""), member(j, "playing") == true};
}

}  // namespace quelt::messages
