#include "web/assembly.h"

#include <spdlog/spdlog.h>

#include "platform/wol.h"
#include "testmode/switch.h"
#include "web/identity.h"
#include "web/ldap_config.h"
#include "web/middleware.h"
#include "web/static_files.h"

namespace quelt::web {

Result<std::shared_ptr<const Service>> web_router_build(WebRouterOptions o) {
  Router features;
  if (!o.signin_host) {
    auto& f = o.features;
    if (f.forward) features.merge(std::move(*f.forward));
    if (f.oidc) features.merge(std::move(*f.oidc));
    if (f.admin) features.merge(std::move(*f.admin));
    if (f.ldap_signin) features.merge(std::move(Router().post("/sso/ldap", std::move(*f.ldap_signin))));
    if (f.scim) features.merge(std::move(*f.scim));
    if (f.acl) features.merge(std::move(*f.acl));
    if (f.agent) features.merge(std::move(*f.agent));
    if (f.oauth) features.merge(std::move(*f.oauth));
    if (f.push_act) features.merge(std::move(Router().post("/push/act", std::move(*f.push_act))));
    if (f.files_raw) features.merge(std::move(Router().get("/files/raw", std::move(*f.files_raw))));
  }
  Router app;
  if (o.test_router) app.merge(std::move(*o.test_router));
  app.merge(std::move(features));
  if (o.config) app.get("/config.json", config_json_handler(o.config));
  if (o.manifest) app.get("/manifest.webmanifest", std::move(*o.manifest));
  if (o.machines) app.get("/machines.json", std::move(*o.machines));
  if (o.client_log) app.post("/log", std::move(*o.client_log));
  std::filesystem::path dir = o.web_dir;
  if (dir.is_relative()) {
    std::error_code ec;
    dir = std::filesystem::current_path(ec) / dir;
  }
  if (std::error_code ec; !std::filesystem::is_directory(dir, ec)) {
    spdlog::warn(
        "no web client folder at {}: only /config.json, the API routes and WebTransport answer (give one with "
        "--web-dir)",
        dir.string());
  }
  app.fallback(static_files(dir), RouteOptions{0});
  app.layer(no_store_layer());
  app.guard(origin_middleware());
  return Service::build(std::move(app));
}

std::shared_ptr<ConfigJsonState> config_json_state(std::filesystem::path web_dir, uint16_t wt_port,
                                                   std::optional<std::string> wt_host,
                                                   std::optional<std::string> tls_name, bool signin_host,
                                                   bool support) {
  auto s = std::make_shared<ConfigJsonState>();
  s->web_dir = std::move(web_dir);
  s->wt_port = wt_port;
  s->wt_host = std::move(wt_host);
  s->tls_name = std::move(tls_name);
  s->identity = [signin_host, support](const std::optional<CertHash>& hash, const std::optional<std::string>& tls) {
    return host_identity_signed(hash, tls, signin_host, support);
  };
  s->macs = []() -> std::vector<std::string> {
    // Test mode publishes one made-up address, the same on every computer.
    if (test_mode_enabled()) return {"02:00:00:00:00:01"};
    return local_macs_cached();
  };
  s->signin = [] { return signin_offers(); };
  return s;
}

std::optional<std::string> cert_name_for(const std::filesystem::path& cert_file,
                                         const std::optional<std::string>& wt_host) {
  if (wt_host) return wt_host;
  std::string stem = cert_file.stem().string();
  if (stem.ends_with(".ts.net")) return stem;
  return std::nullopt;
}

Result<void> web_listeners_start(boost::asio::io_context& io, std::shared_ptr<const Service> service, WebListeners l) {
  if (l.main_listeners.empty()) return make_error("no web listener");
  uint16_t main_port = l.main_listeners.front().port();
  if (main_port == 0) return make_error("can't read the web listener's address");
  // The addresses it listens on are logged with the listeners; here the port.
  if (!l.https_listeners.empty()) {
    spdlog::info("web client over https on port {}", l.https_listeners.front().port());
  } else {
    spdlog::info("web client over {} on port {}", l.cert_files ? "https" : "http", main_port);
  }
  std::shared_ptr<TlsConfig> tls;
  if (l.cert_files) {
    auto loaded = tls_config_load(l.cert_files->first, l.cert_files->second);
    if (!loaded) return loaded.error();
    tls = std::move(*loaded);
  }
  listener_socket(io, std::move(l.https_listeners), service, tls);
  listener_socket(io, std::move(l.main_listeners), service, tls);
  return {};
}

}  // namespace quelt::web
