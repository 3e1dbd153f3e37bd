#include "session/standins.h"

namespace quelt::session::standin {

std::pair<std::vector<InputEvent>, size_t> text_to_key_events(std::string_view text) {
  size_t chars = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  }
  return {{}, chars};
}

}  // namespace quelt::session::standin
