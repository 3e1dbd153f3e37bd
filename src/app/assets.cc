#include "app/assets.h"

#include <algorithm>

namespace quelt::app {

const std::array<std::string_view, 75> kIconNames{
#include "app/icon_names.inc"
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
