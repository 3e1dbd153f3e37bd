// Paths shown relative to the user's home folder, compared whole component
// by component ("/home/meg" does not lie inside "/home/me").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelt::chats {

// The rest of `path` after the home folder ("" for the folder itself);
// nothing outside it or without a home folder.
std::optional<std::string> home_relative(std::string_view path);

// "~" for the home folder, "~/rest" inside it, else the path unchanged
// (bytes that are not UTF-8 replaced).
std::string path_display_home(std::string_view path);

}  // namespace quelt::chats
