// The answers every admin endpoint shares: compact JSON for success, 400
// with {"error": message} for its own failures, 403 for a stranger.
#pragma once

#include <string>
#include <string_view>

#include "json/record.h"
#include "web/router.h"

namespace quelt::admin {

inline constexpr std::string_view kOwnerOnly = R"({"error":"owner only"})";
inline constexpr std::string_view kTooManyAttempts = R"({"error":"too many attempts"})";

// 400 {"error": message}, the message unchanged.
web::Response admin_bad_request(std::string_view message);
// 500 {"error": message}: the request was fine, the host couldn't do it (a
// save that failed on a full disk or a read-only folder).
web::Response admin_server_error(std::string_view message);

// 200 with a compact JSON text.
inline web::Response admin_ok(std::string json) { return web::Response::json(200, std::move(json)); }
// 200 with a declared answer (admin/records.h).
template <class T>
requires json::Record<T> web::Response admin_ok(const T& answer) { return admin_ok(json::to_json(answer)); }

// 303 to "/admin/", with the Set-Cookie text when one is given, empty body.
web::Response admin_redirect_home(const std::string* cookie = nullptr);

}  // namespace quelt::admin
