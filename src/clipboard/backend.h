// How the host writes and reads its own clipboard for viewers. Writing
// through it announces nothing to viewers: only a change seen on the
// clipboard itself does.
#pragma once

#include <optional>
#include <string>

namespace quelt {

class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // Replaces the clipboard with plain text.
  virtual void set_text(std::string text) = 0;
  // Replaces the clipboard with text plus optional HTML and picture (PNG bytes).
  virtual void set_rich(std::string text, std::optional<std::string> html, std::optional<std::string> image) = 0;
  virtual std::optional<std::string> get_image() = 0;
};

}  // namespace quelt
