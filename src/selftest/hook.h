// The self-test's client for the test host's /test/* routes: blocking, every
// request done within 20 seconds (a sanitizer build of the host on a busy
// machine), bodies up to 10 MiB, plain HTTP.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt::selftest {

inline constexpr size_t kHookBodyLimit = 10u << 20;

// One request to `base` + `path`; a status of 400 or above is an error. A
// JSON body is sent with its content type.
Result<std::string> hook_request(std::string_view base, std::string_view method, std::string_view path,
                                 const std::optional<std::string>& json_body = std::nullopt);

// GET, the body parsed as one JSON value.
Result<nlohmann::json> hook_get_json(std::string_view base, std::string_view path);
// GET, the body as UTF-8 text.
Result<std::string> hook_get_text(std::string_view base, std::string_view path);
// The "records" of /test/records?kind=<kind>; empty on any failure.
std::vector<nlohmann::json> hook_records(std::string_view base, std::string_view kind);

}  // namespace quelt::selftest
