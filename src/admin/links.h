// Guest links and revocation from the admin page: the link's answer (its
// address, QR code, scope and a sentence about it) and taking access away
// from one device or from all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "access/records.h"
#include "messages/http_api.h"
#include "web/router.h"

namespace quelt::admin {

// The scope as the API writes it: the five flags always, "support" only
// when true, "app" only when set.
std::string access_scope_serialize(const Scope& scope);

// "1 day", "36 hours", "5 minutes": whole days, else hours rounded half up,
// else minutes rounded up.
std::string grant_duration_text(uint64_t seconds);

// "Works on one device, within 15 minutes. Gives that device <grant> of
// access (<scope in words>)."
std::string link_summary(uint64_t grant_seconds, const Scope& scope);

// POST /admin/api/link, after admission. Blocking (the access store).
web::Response admin_link_create(const messages::http::LinkReq& request);

// POST /admin/api/revoke, after admission, on the given store. Blocking.
web::Response admin_revoke(const messages::http::RevokeReq& request, const std::filesystem::path& store);

}  // namespace quelt::admin
