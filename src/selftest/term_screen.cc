#include "selftest/term_screen.h"

#include "base/base64.h"
#include "base/text.h"
#include "terminal/vt_screen.h"

namespace quelt::selftest {

std::string terminal_output_of(const std::vector<nlohmann::ordered_json>& events) {
  std::string out;
  for (const auto& e : events) {
    if (!e.is_object()) continue;
    auto t = e.find("t");
    auto op = e.find("op");
    auto data = e.find("data");
    if (t == e.end() || op == e.end() || data == e.end() || !data->is_string()) continue;
    if (*t != "term" || *op != "output") continue;
    if (auto bytes = base64::decode_canonical(data->get_ref<const std::string&>())) out += *bytes;
  }
  return text::utf8_lossy(out);
}

std::string terminal_screen_text(std::string_view output, int rows, int cols) {
  if (rows <= 0 || cols <= 0 || rows > 0xffff || cols > 0xffff) return {};
  terminal::VtScreen screen(static_cast<uint16_t>(rows), static_cast<uint16_t>(cols));
  screen.feed(output);
  std::string text;
  for (int r = 0; r < rows; ++r) {
    if (r > 0) text += '\n';
    text += screen.row_text(r);
  }
  return text;
}

std::string first_line_with(std::string_view screen, std::string_view needle) {
  size_t at = 0;
  while (at <= screen.size()) {
    size_t end = screen.find('\n', at);
    std::string_view line = screen.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find(needle) != std::string_view::npos) return std::string(text::trim(line));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return {};
}

}  // namespace quelt::selftest
