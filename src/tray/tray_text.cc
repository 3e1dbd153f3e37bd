#include "tray/tray_text.h"

#include "base/text.h"

namespace quelt::tray {

std::string utf16_cut(std::string_view text, size_t units) {
  const std::string valid = text::utf8_lossy(text);
  size_t used = 0;
  size_t pos = 0;
  while (pos < valid.size()) {
    size_t next = pos;
    const auto c = text::utf8_next(valid, next);
    if (!c) break;  // not after utf8_lossy
    const size_t need = *c >= 0x10000 ? 2 : 1;
    if (used + need > units) break;
    used += need;
    pos = next;
  }
  return valid.substr(0, pos);
}

std::string tray_tooltip(const std::vector<session::ViewerInfo>& viewers, uint64_t now) {
  std::string text;
  if (viewers.empty()) {
    text = "Quelt: no one is viewing this computer";
  } else if (viewers.size() == 1) {
    text = "Quelt: " + session::viewer_describe(viewers.front(), now) + " is viewing";
  } else {
    text = "Quelt: " + std::to_string(viewers.size()) + " viewing this computer";
  }
  return utf16_cut(text, kTooltipUnits);
}

}  // namespace quelt::tray
