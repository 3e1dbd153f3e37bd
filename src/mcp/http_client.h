// The one HTTP client of the MCP server: blocking requests from any thread,
// TLS with certificate and host-name checks, 4 s to connect and no limit
// after that (an action may wait minutes for the person), kept
// connections reused, reply bodies up to 10 MiB.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt::mcp {

inline constexpr size_t kReplyBodyMax = 10 * 1024 * 1024;

struct HttpAnswer {
  int status = 0;
  std::string body;
  // Set when the head came but the body couldn't be read whole.
  std::optional<std::string> body_error;
};

class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds connect_limit = std::chrono::seconds(4));
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // `url` is absolute (http or https). A JSON body makes it a POST. The
  // error is the description of why the request didn't complete.
  Result<HttpAnswer> request(std::string_view method, std::string_view url, const std::optional<std::string>& body,
                             const std::optional<std::string>& bearer);

  // Connections opened so far (reuse shows as fewer).
  size_t connections_opened() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelt::mcp
