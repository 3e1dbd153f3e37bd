// "Copy code" and "Copy link": the text to the clipboard, never to a log,
// and a notice in the window that says it is there.
#pragma once

#include <string>

#include "app/jobs.h"

namespace quelt::app {

class ClipboardWriter {
 public:
  virtual ~ClipboardWriter() = default;
  virtual void write_text(const std::string& text) = 0;
};

inline constexpr const char* kCodeCopied = "Code copied.";
inline constexpr const char* kLinkCopied = "Link copied. Paste it in a text or email to the person helping you.";

void copy_code_to_clipboard(ClipboardWriter& clipboard, AppHooks& hooks, WindowId window, const std::string& code);
void copy_link_to_clipboard(ClipboardWriter& clipboard, AppHooks& hooks, WindowId window, const std::string& link);

}  // namespace quelt::app
