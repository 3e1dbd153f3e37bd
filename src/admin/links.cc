#include "admin/links.h"

#include <algorithm>
#include <chrono>

#include "access/passes.h"
#include "admin/answers.h"
#include "admin/records.h"
#include "json/record.h"
#include "platform/qr.h"
#include "policy/managed.h"
#include "service/guest_link.h"
#include "state/status.h"

namespace quelt::admin {

namespace {

// Far past the store's 30-day limit, yet clear of the nanosecond range.
constexpr uint64_t kGrantCapSecs = 10ull * 365 * 86'400;

Scope scope_of(const messages::http::Scope& s) {
  return Scope{s.view_only, s.files, s.clipboard, s.ask, s.passkey, s.support, s.app};
}

}  // namespace

std::string access_scope_serialize(const Scope& scope) { return json::to_json(scope); }

std::string grant_duration_text(uint64_t seconds) { return format_duration_words(seconds); }

std::string link_summary(uint64_t grant_seconds, const Scope& scope) {
  return "Works on one device, within " + grant_duration_text(15 * 60) + ". Gives that device " +
         grant_duration_text(grant_seconds) + " of access (" + scope_describe(scope) + ").";
}

web::Response admin_link_create(const messages::http::LinkReq& request) {
  auto seconds =
      messages::http::duration_parse(request.duration.value_or(std::string(messages::http::kLinkDefaultDuration)));
  if (!seconds) return admin_bad_request(messages::http::kDurationError);
  auto status = status_snapshot();
  if (!status || !status->url) return admin_bad_request("the host isn't ready yet");
  const auto grant = std::chrono::seconds(std::min(*seconds, kGrantCapSecs));
  // A link the organisation's policy turns off is refused as asked; any other
  // failure is the host's (a save that failed).
  if (auto allowed = policy_require(policy_read_managed(), "links"); !allowed) {
    return admin_bad_request(allowed.message());
  }
  auto made = link_create(*status->url, grant, request.anywhere, scope_of(request.scope));
  if (!made) return admin_server_error(made.message());
  return admin_ok(LinkAnswer{made->url, link_qr_svg(made->url).value_or(""), made->scope,
                             link_summary(whole_secs(made->grant), made->scope)});
}

web::Response admin_revoke(const messages::http::RevokeReq& request, const std::filesystem::path& store) {
  if (request.id) {
    auto one = access_revoke_pass_by_id(store, *request.id);
    if (!one) return admin_server_error(one.message());
    if (!*one) return admin_bad_request("no single device matches that id");
    return admin_ok(RevokeAnswer{1});
  }
  auto all = access_revoke_all(store);
  if (!all) return admin_server_error(all.message());
  return admin_ok(RevokeAnswer{*all});
}

}  // namespace quelt::admin
