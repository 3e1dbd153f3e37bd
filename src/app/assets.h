// The windows' asset source: the program's own icons first, then the
// widget kit's. Paths are compared exactly ("icons/mic.svg").
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt::app {

// The own set, each `icons/<name>.svg`, in the set's order.
extern const std::array<std::string_view, 75> kIconNames;

struct OwnAsset {
  std::string path;
  std::string_view bytes;  // static: borrowed, never copied
};

class KitAssets {
 public:
  virtual ~KitAssets() = default;
  // The asset's bytes, or none when the kit has no such asset.
  virtual std::optional<std::string_view> load(std::string_view path) const = 0;
  virtual Result<std::vector<std::string>> list(std::string_view prefix) const = 0;
};

class AssetSource {
 public:
  AssetSource(std::span<const OwnAsset> own, const KitAssets& kit) : own_(own), kit_(kit) {}
  // None for the empty path; an error naming the path when neither set has it.
  Result<std::optional<std::string_view>> load(std::string_view path) const;
  // The kit's paths and the own ones under the prefix, sorted, each once.
  Result<std::vector<std::string>> list(std::string_view prefix) const;

 private:
  std::span<const OwnAsset> own_;
  const KitAssets& kit_;
};

}  // namespace quelt::app
