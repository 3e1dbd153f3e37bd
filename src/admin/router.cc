#include "admin/router.h"

#include "admin/actions.h"
#include "admin/admission.h"
#include "admin/answers.h"
#include "admin/groups.h"
#include "admin/links.h"
#include "admin/signin.h"
#include "session/host_viewers.h"

namespace quelt::admin {

namespace http = messages::http;

web::Router admin_router(boost::asio::io_context& io, tailscale::IdentityContext identity,
                         std::shared_ptr<session::HostViewers> viewers, AdminFiles files) {
  const web::RouteOptions body{kAdminBodyLimit};
  web::Router r;
  r.get("/admin/auth", admin_auth(io, identity.owner_token));
  r.get("/admin", web::sync_handler([](const web::Request&) { return admin_redirect_home(); }));
  // The GET endpoints take bodies as large, and ignore them.
  r.get("/admin/api/state", admin_get(io, identity, [files, viewers] { return admin_state(files, *viewers); }), body);
  r.get("/admin/api/machines", admin_get(io, identity, [files] { return admin_machines(files); }), body);
  r.get("/admin/api/groups", admin_get(io, identity, [files] { return admin_groups_get(files.groups); }), body);
  r.put("/admin/api/groups",
        admin_with_body<http::Groups>(io, identity,
                                      [files](const http::Groups& g) { return admin_groups_put(g, files.groups); }),
        body);
  r.put("/admin/api/settings", admin_with_body<http::SettingReq>(io, identity, admin_settings_put), body);
  r.post("/admin/api/link", admin_with_body<http::LinkReq>(io, identity, admin_link_create), body);
  r.post("/admin/api/revoke",
         admin_with_body<http::RevokeReq>(
             io, identity, [files](const http::RevokeReq& q) { return admin_revoke(q, files.access_store); }),
         body);
  r.post("/admin/api/disconnect",
         admin_with_body<http::DisconnectReq>(
             io, identity, [viewers](const http::DisconnectReq& q) { return admin_disconnect(q, viewers->list); }),
         body);
  r.post("/admin/api/decide",
         admin_with_body<http::DecideReq>(
             io, identity, [viewers](const http::DecideReq& q) { return admin_decide(q, viewers->approvals); }),
         body);
  r.post("/admin/api/wake",
         admin_with_body<http::WakeReq>(io, identity,
                                        [files](const http::WakeReq& w) { return admin_wake(w, files.peers); }),
         body);
  return r;
}

}  // namespace quelt::admin
