#include "app/assets.h"

#include <algorithm>

namespace quelt::app {

const std::array<std::string_view, 75> kIconNames{
    "house",          "monitor-smartphone", "link",          "network",       "clock-fading",
    "bot",            "settings",           "building-2",    "info",          "copy",
    "external-link",  "check",              "circle-check",  "circle-alert",  "triangle-alert",
    "power",          "refresh-cw",         "download",      "shield",        "shield-check",
    "eye",            "eye-off",            "qr-code",       "globe",         "lock",
    "key-round",      "plus",               "trash",         "x",             "pause",
    "play",           "square",             "send",          "folder",        "sparkles",
    "rotate-cw",      "square-terminal",    "message-square", "fingerprint-pattern", "hand",
    "users",          "zap",                "clipboard",     "file-text",     "chevron-right",
    "log-out",        "circle-x",           "mouse-pointer-click", "loader-circle", "radio-tower",
    "monitor",        "laptop",             "server",        "mail",          "ban",
    "video",          "palette",            "wifi",          "moon",          "circle-dot",
    "arrow-right",    "bell",               "smartphone",    "mic",           "keyboard",
    "maximize",       "minimize",           "unplug",        "volume-2",      "volume-x",
    "skip-back",      "skip-forward",       "pencil",        "chevron-left",  "chevron-down",
};

Result<std::optional<std::string_view>> AssetSource::load(std::string_view path) const {
  if (path.empty()) return std::optional<std::string_view>();
  for (const OwnAsset& asset : own_) {
    if (asset.path == path) return std::optional<std::string_view>(asset.bytes);
  }
  if (auto bytes = kit_.load(path)) return std::optional<std::string_view>(*bytes);
  return make_error("could not find asset at path \"" + std::string(path) + "\"");
}

Result<std::vector<std::string>> AssetSource::list(std::string_view prefix) const {
  auto listed = kit_.list(prefix);
  if (!listed) return listed.error();
  std::vector<std::string> paths = std::move(*listed);
  for (const OwnAsset& asset : own_) {
    if (asset.path.starts_with(prefix)) paths.push_back(asset.path);
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

}  // namespace quelt::app
