// The app's text size: one of eight steps, kept as `textSize` in `app.json`
// of the configuration folder beside whatever else that file holds. Read
// from disk once; every change updates the cache before the file.
#pragma once

#include <array>
#include <filesystem>
#include <optional>

namespace quelt::app {

inline constexpr std::array<float, 8> kTextSizes{12, 13, 14, 16, 18, 20, 22, 24};
inline constexpr float kActualTextSize = 14;

// The size when it is one of the steps, else the actual size.
float text_size_step(float size);

class TextSizeStore {
 public:
  explicit TextSizeStore(std::filesystem::path app_json) : path_(std::move(app_json)) {}

  // The cached size; the first call reads the file (anything unusable: 14).
  float load();
  // Caches the size (14 when not a step) and writes it; a failed write only
  // costs the next run the size. The size now in use.
  float save(float size);
  // One step up (24 stays), one down (12 stays, off the list gives 13), 14.
  float bigger();
  float smaller();
  float actual() { return save(kActualTextSize); }

 private:
  std::filesystem::path path_;
  std::optional<float> cached_;
};

}  // namespace quelt::app
