#include "app/assets.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace quelt::app {
namespace {

class FakeKit final : public KitAssets {
 public:
  std::optional<std::string_view> load(std::string_view path) const override {
    auto found = files.find(std::string(path));
    if (found == files.end()) return std::nullopt;
    return std::string_view(found->second);
  }
  Result<std::vector<std::string>> list(std::string_view prefix) const override {
    if (broken) return make_error("kit listing failed");
    std::vector<std::string> out;
    // Unsorted and with a repeat, as a kit may answer.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
      if (it->first.starts_with(prefix)) out.push_back(it->first);
    }
    if (!out.empty()) out.push_back(out.front());
    return out;
  }
  std::map<std::string, std::string> files{
      {"icons/mic.svg", "<kit mic/>"}, {"icons/arrow-up.svg", "<kit arrow/>"}, {"themes/plain.json", "{}"}};
  bool broken = false;
};

struct Own {
  std::vector<OwnAsset> assets{{"icons/mic.svg", "<own mic/>"}, {"icons/house.svg", "<own house/>"}};
};

TEST(AssetSource, LoadOwnFirstThenKit) {
  FakeKit kit;
  Own own;
  AssetSource source(own.assets, kit);
  struct Case {
    const char* path;
    std::optional<std::string> bytes;
    const char* error;
  };
  const Case cases[] = {
      {"", std::nullopt, nullptr},
      {"icons/mic.svg", "<own mic/>", nullptr},
      {"icons/arrow-up.svg", "<kit arrow/>", nullptr},
      {"icons/Mic.svg", std::nullopt, "could not find asset at path \"icons/Mic.svg\""},
      {"/icons/mic.svg", std::nullopt, "could not find asset at path \"/icons/mic.svg\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto loaded = source.load(c.path);
    if (c.error) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.message(), c.error);
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.message();
    EXPECT_EQ(loaded->has_value(), c.bytes.has_value());
    if (c.bytes) {
      EXPECT_EQ(std::string(**loaded), *c.bytes);
    }
  }
}

TEST(AssetSource, ListMergedSortedOnce) {
  FakeKit kit;
  Own own;
  AssetSource source(own.assets, kit);
  auto icons = source.list("icons/");
  ASSERT_TRUE(icons);
  EXPECT_EQ(*icons, (std::vector<std::string>{"icons/arrow-up.svg", "icons/house.svg", "icons/mic.svg"}));
  auto themes = source.list("themes/");
  ASSERT_TRUE(themes);
  EXPECT_EQ(*themes, (std::vector<std::string>{"themes/plain.json"}));
  EXPECT_EQ(source.list("")->size(), 4u);
  kit.broken = true;
  auto failed = source.list("icons/");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.message(), "kit listing failed");
}

TEST(AssetSource, TheOwnSetHasSeventyFiveNamesOnce) {
  std::set<std::string_view> names(kIconNames.begin(), kIconNames.end());
  EXPECT_EQ(names.size(), 75u);
  EXPECT_TRUE(names.count("mic"));
  EXPECT_TRUE(names.count("fingerprint-pattern"));
}

}  // namespace
}  // namespace quelt::app
