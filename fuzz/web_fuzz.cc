// What a client controls of the web listener: Host and Origin headers, the
// request path, and a /config.json document a viewer reads from a computer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/identity.h"
#include "web/origin.h"
#include "web/router.h"

namespace {

const quelt::web::OriginPolicy& policy() {
  static const quelt::web::OriginPolicy p = quelt::web::origin_policy_build(
      {"pc.tn7.ts.net", "desk.example"}, {".corp.test", "media.example:8443"}, {"https://partner.test", "null"});
  return p;
}

const quelt::web::Service& service() {
  static std::shared_ptr<const quelt::web::Service> s = [] {
    quelt::web::Router r;
    auto ok = quelt::web::sync_handler([](const quelt::web::Request&) { return quelt::web::Response::text(200, ""); });
    r.get("/config.json", ok).route("/fwd/{port}/{*rest}", quelt::web::kAnyMethod, ok).get("/scim/v2/Users/{id}", ok);
    r.fallback(ok);
    return *quelt::web::Service::build(std::move(r));
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t a = in.find('\n');
  size_t b = a == std::string_view::npos ? a : in.find('\n', a + 1);
  std::string_view host = in.substr(0, a);
  std::string_view origin = a == std::string_view::npos ? std::string_view() : in.substr(a + 1, b - a - 1);
  std::string_view path = b == std::string_view::npos ? std::string_view("/") : in.substr(b + 1);

  auto hp = quelt::web::split_host_port(host);
  for (char c : hp.host) {
    if (c >= 'A' && c <= 'Z') __builtin_trap();
  }
  if (!hp.host.empty() && hp.host.back() == '.') __builtin_trap();
  std::string_view h = quelt::web::header_text_or_empty(host);
  std::string_view o = quelt::web::header_text_or_empty(origin);
  (void)quelt::web::origin_guard(policy(), path, h, o);
  (void)quelt::web::origin_guard(policy(), path, std::nullopt, o);
  (void)quelt::web::origin_check_wt_with(policy(), h, o);
  (void)quelt::web::url_host_port(in);
  (void)quelt::web::url_split_scheme(origin);
  (void)service().match("GET", path);
  (void)quelt::web::host_identity_read(in);
  return 0;
}
