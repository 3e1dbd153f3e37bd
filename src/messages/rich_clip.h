// The rich clipboard of the test routes: text, HTML and a picture.
#pragma once

#include <optional>
#include <string>

#include "json/record.h"

namespace quelt::messages {

struct RichClip {
  std::string text;
  std::optional<std::string> html;
  std::optional<std::string> image;  // standard base64
  bool operator==(const RichClip&) const = default;
};
QUELT_JSON_DECLARE(RichClip);

}  // namespace quelt::messages
