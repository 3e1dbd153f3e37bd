// One blocking request to the account service: HTTPS with the system's roots
// and the host name checked, plain HTTP only to a loopback address, one time
// limit for the whole exchange, through the program's HTTP client.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quelt {

struct ServiceAnswer {
  int status = 0;
  std::string body;
};

enum class ServiceMethod { kGet, kPost, kDelete };

struct ServiceRequest {
  ServiceMethod method = ServiceMethod::kPost;
  std::string url;
  std::optional<std::string> json_body;
  std::optional<std::string> bearer;
  std::vector<std::pair<std::string, std::string>> headers;  // further fields, as given
  std::chrono::milliseconds limit{10'000};
};

// An error when no answer arrived (address, connection, TLS, time-out).
Result<ServiceAnswer> service_request(const ServiceRequest& request);

}  // namespace quelt
