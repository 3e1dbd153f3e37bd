// One blocking HTTP(S) GET for the viewer's look-ups of a computer's
// /config.json through the program's HTTP client: certificates checked
// against the system's roots, a host name optionally pinned to one address,
// no proxy, one time limit for the whole request.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "viewer/target.h"

namespace quelt::viewer {

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// Bodies above 1 MiB fail. Redirects are not followed.
// `lax` accepts any certificate: only for reading what a self-signed host
// says its name is, never for its identity.
Result<HttpAnswer> http_get(std::string_view url, const std::optional<PinnedResolver>& pin,
                            std::chrono::milliseconds limit, bool lax = false);

}  // namespace quelt::viewer
