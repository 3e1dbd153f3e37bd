#include "web/fetch_metadata.h"

namespace quelt::web {

bool request_from_other_site(const Request& request) {
  const auto site = request.header("Sec-Fetch-Site");
  if (!site) return false;
  if (*site == "cross-site") return true;
  return *site == "same-site" && !request_is_navigation(request);
}

bool request_is_navigation(const Request& request) { return request.header("Sec-Fetch-Dest") == "document"; }

}  // namespace quelt::web
