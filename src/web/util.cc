#include "web/util.h"

namespace quelt::web {

std::string bind_list_text(const std::optional<std::vector<std::string>>& bind) {
  if (!bind) return "0.0.0.0";
  std::string out;
  for (const auto& a : *bind) {
    if (!out.empty()) out += ", ";
    out += a.find(':') != std::string::npos ? "[" + a + "]" : a;
  }
  return out;
}

}  // namespace quelt::web
