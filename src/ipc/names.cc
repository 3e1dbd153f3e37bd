#include "ipc/names.h"

#include <openssl/sha.h>

#include "base/text.h"
#include "paths/paths.h"
#include "platform/local_socket.h"

namespace quelt::ipc {

std::string ipc_pipe_name(const std::filesystem::path& config) {
  const std::string& text = config.native();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return "quelt-" + text::hex_encode(digest, sizeof digest);
}

std::string ipc_pipe_name() { return ipc_pipe_name(config_dir()); }

std::filesystem::path ipc_socket_path() {
  const auto config = config_dir();
  return local_socket_dir(config) / ipc_pipe_name(config);
}

std::string app_pipe_name() { return ipc_pipe_name() + "-app"; }

std::filesystem::path app_socket_path() {
  auto path = ipc_socket_path();
  path += "-app";
  return path;
}

}  // namespace quelt::ipc
