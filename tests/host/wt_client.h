// How tests reach a test host's WebTransport endpoint on 127.0.0.1: its
// self-signed certificate pinned by the hash /config.json gives.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "webtransport/webtransport.h"

namespace quelt::testing {

inline wt::ClientConfig test_host_client(uint16_t port, std::vector<uint8_t> hash) {
  wt::ClientConfig config;
  config.host = "127.0.0.1";
  config.port = port;
  config.path = "/";
  config.cert_hashes = {std::move(hash)};
  // Generous: a loaded machine starts the sanitizer build slowly.
  config.connect_timeout = std::chrono::seconds(60);
  return config;
}

}  // namespace quelt::testing
