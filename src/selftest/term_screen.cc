#include "selftest/term_screen.h"

#include <vterm.h>

#include "base/base64.h"
#include "base/text.h"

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
  VTerm* vt = vterm_new(rows, cols);
  if (!vt) return {};
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  // With the alternate screen on, the screen's text is that of whichever
  // buffer the output left in use.
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  if (!output.empty()) vterm_input_write(vt, output.data(), output.size());
  std::string text;
  for (int r = 0; r < rows; ++r) {
    std::string line(static_cast<size_t>(cols) * 4, '\0');
    size_t n = vterm_screen_get_text(screen, line.data(), line.size(), VTermRect{r, r + 1, 0, cols});
    line.resize(n);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (r > 0) text += '\n';
    text += line;
  }
  vterm_free(vt);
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
