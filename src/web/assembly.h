// The web listener assembly: every feature's router merged with the server's
// own routes, the static web client as the fallback, Cache-Control no-store
// on every answer, the Host and Origin check around everything, and serving
// on the bound sockets (over TLS with a given certificate).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "web/config_json.h"
#include "web/listen.h"
#include "web/router.h"
#include "web/server.h"

namespace quelt::web {

// One slot per feature that brings routes; empty until the feature exists.
struct FeatureRouters {
  std::optional<Router> forward;       // /fwd/*
  std::optional<Router> oidc;          // /sso/start, /sso/callback
  std::optional<Router> admin;         // /admin, /admin/api/*
  std::optional<Handler> ldap_signin;  // POST /sso/ldap
  std::optional<Router> scim;          // /scim/v2/*
  std::optional<Router> acl;           // /admin/api/acl
  std::optional<Router> agent;         // /agent/v1/*
  std::optional<Router> oauth;         // /.well-known/*, /oauth/*, /mcp
  std::optional<Handler> push_act;     // POST /push/act
  std::optional<Handler> files_raw;    // GET /files/raw
};

struct WebRouterOptions {
  std::filesystem::path web_dir;
  bool signin_host = false;           // the sign-in host serves no feature routes
  std::optional<Router> test_router;  // the /test/* routes, in test mode only
  FeatureRouters features;
  std::shared_ptr<const ConfigJsonState> config;
  std::optional<Handler> manifest;    // GET /manifest.webmanifest
  std::optional<Handler> machines;    // GET /machines.json
  std::optional<Handler> client_log;  // POST /log
};

Result<std::shared_ptr<const Service>> web_router_build(WebRouterOptions options);

// The /config.json state with this computer's own sources: the signed
// identity (none from the sign-in host or a quick-support host), MAC
// addresses, single sign-on and directory sign-in.
std::shared_ptr<ConfigJsonState> config_json_state(std::filesystem::path web_dir, uint16_t wt_port,
                                                   std::optional<std::string> wt_host,
                                                   std::optional<std::string> tls_name, bool signin_host, bool support);

// The name a given certificate is known by: `wt_host` when set, else the
// certificate file's stem when it ends in ".ts.net".
std::optional<std::string> cert_name_for(const std::filesystem::path& cert_file,
                                         const std::optional<std::string>& wt_host);

struct WebListeners {
  std::vector<ListenSocket> main_listeners;
  std::vector<ListenSocket> https_listeners;
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> cert_files;
};

// Logs where the web client is and starts one serving task per socket.
// Fails with "no web listener" without main listeners, or when the TLS
// configuration can't be loaded.
Result<void> web_listeners_start(boost::asio::io_context& io, std::shared_ptr<const Service> service,
                                 WebListeners listeners);

}  // namespace quelt::web
