#include "chats/home_path.h"

#include "base/text.h"
#include "paths/paths.h"

namespace quelt::chats {

std::optional<std::string> home_relative(std::string_view path) {
  std::string home = home_dir().string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.empty() || !path.starts_with(home)) return std::nullopt;
  std::string_view rest = path.substr(home.size());
  if (home == "/") return std::string(rest.substr(rest.starts_with('/') ? 1 : 0));
  if (rest.empty()) return std::string();
  if (rest.front() != '/') return std::nullopt;
  return std::string(rest.substr(1));
}

std::string path_display_home(std::string_view path) {
  auto rest = home_relative(path);
  if (!rest) return text::utf8_lossy(path);
  if (rest->empty()) return "~";
  return "~/" + text::utf8_lossy(*rest);
}

}  // namespace quelt::chats
