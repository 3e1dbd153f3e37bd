// What the host's start takes from its command line. The command line
// (cli/) fills it; the host needs nothing else of the command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quelt {

struct HostOptions {
  uint16_t http_port = 8080;
  uint16_t https_port = 443;
  uint16_t wt_port = 4433;
  std::vector<std::string> bind;
  int32_t fps = 120;
  int32_t mbps = 30;
  double scale = 1.0;
  std::optional<std::filesystem::path> cert;
  std::optional<std::filesystem::path> key;
  std::optional<std::string> wt_host;
  bool test = false;
  std::optional<std::filesystem::path> downloads_dir;
  std::optional<std::filesystem::path> web_dir;
  std::filesystem::path token_file;
  std::optional<std::filesystem::path> log_dir;
  // The sign-in screen's host, started by the supervisor while nobody is signed in.
  bool signin_host = false;
};

}  // namespace quelt
