// Defaults of the host's command-line options, as the help shows them.
#pragma once

#include <string>
#include <string_view>

namespace quelt {

inline constexpr std::string_view kDefaultHttpPort = "8080";
inline constexpr std::string_view kDefaultHttpsPort = "443";
inline constexpr std::string_view kDefaultWtPort = "4433";
inline constexpr std::string_view kDefaultFps = "120";
inline constexpr std::string_view kDefaultMbps = "30";
inline constexpr std::string_view kDefaultScale = "1";
inline constexpr std::string_view kDefaultProbeSeconds = "5";
inline constexpr std::string_view kDefaultLogCount = "20";
inline constexpr std::string_view kDefaultGamepadSeconds = "30";
// The token file in the configuration folder, as the default of --token-file.
const std::string& default_token_file_text();

}  // namespace quelt
