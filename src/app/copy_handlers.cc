#include "app/copy_handlers.h"

namespace quelt::app {

void copy_code_to_clipboard(ClipboardWriter& clipboard, AppHooks& hooks, WindowId window, const std::string& code) {
  clipboard.write_text(code);
  notify_result(hooks, window, std::string(kCodeCopied));
}

void copy_link_to_clipboard(ClipboardWriter& clipboard, AppHooks& hooks, WindowId window, const std::string& link) {
  clipboard.write_text(link);
  notify_result(hooks, window, std::string(kLinkCopied));
}

}  // namespace quelt::app
