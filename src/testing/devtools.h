// Test helper: a DevTools-protocol client for a headless Chromium started
// with --remote-debugging-port=0. One WebSocket to the browser's endpoint on
// loopback; pages are reached through flattened target sessions. Calls block
// the caller until their answer or their time limit; a call that runs out of
// time leaves the client unusable.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt::testing {

// Where the browser listens: the two lines Chromium writes into
// DevToolsActivePort in its profile folder (port, then the endpoint's path).
struct DevToolsEndpoint {
  uint16_t port = 0;
  std::string path;
};

Result<DevToolsEndpoint> devtools_endpoint_parse(std::string_view file_text);

// Waits for the profile's DevToolsActivePort file to hold an endpoint.
Result<DevToolsEndpoint> devtools_endpoint_wait(const std::filesystem::path& profile_dir,
                                                std::chrono::milliseconds limit);

class DevTools {
 public:
  static Result<std::unique_ptr<DevTools>> connect(const DevToolsEndpoint& at,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(10));
  ~DevTools();
  DevTools(const DevTools&) = delete;
  DevTools& operator=(const DevTools&) = delete;

  // One command and its result, or the protocol's error message. An empty
  // `session` addresses the browser itself.
  Result<nlohmann::json> call(std::string_view method, const nlohmann::json& params = nlohmann::json::object(),
                              std::string_view session = {},
                              std::chrono::milliseconds limit = std::chrono::seconds(30));

  // A session on the first page whose address starts with `url_prefix`,
  // waiting for such a page to appear.
  Result<std::string> attach_page(std::string_view url_prefix,
                                  std::chrono::milliseconds limit = std::chrono::seconds(15));

  // Runtime.evaluate in the page, promises awaited: the value the expression
  // comes to, or the text of what it threw.
  Result<nlohmann::json> evaluate(std::string_view session, std::string_view expression,
                                  std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Events received so far (while waiting for answers) with this method.
  std::vector<nlohmann::json> events(std::string_view method) const;

 private:
  struct Impl;
  explicit DevTools(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A browser's DevTools client with a session on its first page whose address
// starts with `url_prefix`, once the profile's endpoint appears.
struct DevToolsPage {
  std::unique_ptr<DevTools> devtools;
  std::string session;
};
Result<DevToolsPage> devtools_open_page(const std::filesystem::path& profile_dir, std::string_view url_prefix,
                                        std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace quelt::testing
