// This computer's clipboard as the self-test reads, replaces and restores it:
// the X clipboard of $DISPLAY. Without a display nothing can be opened, reads
// are empty and writes do nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "selftest/report.h"

namespace quelt {
class X11Clipboard;
}

namespace quelt::selftest {

inline constexpr size_t kLocalHtmlMax = 524288;

struct LocalClip {
  std::string text;
  std::optional<std::string> html;  // at most kLocalHtmlMax bytes
  bool picture = false;
};

class LocalClipboard {
 public:
  // None when this computer's clipboard can't be opened.
  static std::unique_ptr<LocalClipboard> open();
  ~LocalClipboard();

  LocalClip read();
  std::optional<std::vector<uint8_t>> picture_png();
  void set(std::string text, std::optional<std::string> html, std::optional<std::vector<uint8_t>> png);

 private:
  explicit LocalClipboard(std::unique_ptr<X11Clipboard> clip);
  std::unique_ptr<X11Clipboard> clip_;
};

// "this computer's clipboard": saves the clipboard, puts "quelt selftest" and
// `picture` there, reads it back and restores what was saved, whatever the
// read gave. `clip` null: the clipboard could not be opened.
CheckResult local_clipboard_check(LocalClipboard* clip, const std::vector<uint8_t>& picture);

}  // namespace quelt::selftest
