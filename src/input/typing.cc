#include "input/typing.h"

#include <thread>

#include "base/text.h"
#include "base/thread_owner.h"

namespace quelt {

std::optional<size_t> type_text_paced(const InputHold& hold, const std::string& text) {
  std::chrono::milliseconds pace{};
  hold([&pace](InputInjector& i) { pace = i.char_pace(); });
  if (pace <= std::chrono::milliseconds::zero()) {
    bool typed = false;
    hold([&](InputInjector& i) { typed = i.type_text(text); });
    if (!typed) return std::nullopt;
    return 0;
  }
  // The host's stop ends the text between characters; the keys are let go
  // as at its end.
  for (size_t pos = 0; pos < text.size() && !host_threads().stopping();) {
    const size_t start = pos;
    if (!text::utf8_next(text, pos)) {
      pos = start + 1;  // not UTF-8: the byte is skipped
      continue;
    }
    const std::string piece = text.substr(start, pos - start);
    hold([&piece](InputInjector& i) { i.type_piece(piece); });
    std::this_thread::sleep_for(pace);
  }
  size_t missing = 0;
  hold([&missing](InputInjector& i) { missing = i.text_end(); });
  return missing;
}

}  // namespace quelt
