// One HTTPS POST to a push service through the program's HTTP client: the
// certificate checked against the system's roots and the endpoint's host
// name, one time limit for the whole exchange, no proxy, no redirect, error
// statuses returned as answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quelt::push {

struct PostRequest {
  std::string url;  // https://host/path, host checked by push_endpoint_host
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The status of the answer, or the transport's error text.
Result<int> push_post(const PostRequest& request, std::chrono::milliseconds limit);

// In-process connector for tests: every connection goes to `address:port`
// instead of the endpoint's host, and `ca_file` is trusted besides the
// system's roots; the host-name check still applies. Nothing resets it.
void push_set_test_connector(std::string address, uint16_t port, std::string ca_file);

}  // namespace quelt::push
