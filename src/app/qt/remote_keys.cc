#include "app/qt/remote_keys.h"

#include <Qt>
#include <cctype>
#include <utility>

namespace quelt::app::qt {

std::string remote_key_name(int key) {
  static constexpr std::pair<int, const char*> kNamed[] = {
      {Qt::Key_Return, "enter"},  {Qt::Key_Enter, "enter"}, {Qt::Key_Tab, "tab"},
      {Qt::Key_Backtab, "tab"},   {Qt::Key_Space, "space"}, {Qt::Key_Backspace, "backspace"},
      {Qt::Key_Escape, "escape"}, {Qt::Key_Home, "home"},   {Qt::Key_PageUp, "pageup"},
      {Qt::Key_Delete, "delete"}, {Qt::Key_End, "end"},     {Qt::Key_PageDown, "pagedown"},
      {Qt::Key_Left, "left"},     {Qt::Key_Right, "right"}, {Qt::Key_Down, "down"},
      {Qt::Key_Up, "up"},
  };
  for (auto [k, name] : kNamed)
    if (k == key) return name;
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return "f" + std::to_string(key - Qt::Key_F1 + 1);
  // Qt numbers the printable keys by their Latin-1 character, letters in upper case.
  if (key > 0x20 && key < 0x7f) return std::string(1, static_cast<char>(std::tolower(key)));
  return {};
}

}  // namespace quelt::app::qt
