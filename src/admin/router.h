// The admin API's route table: the sign-in, the redirect to the page and the
// /admin/api/ endpoints, each for the owner alone. The page itself is a
// static file of the web client under /admin/.
#pragma once

#include "admin/state.h"
#include "tailscale/identity.h"
#include "web/router.h"

#include <memory>

namespace boost::asio {
class io_context;
}
namespace quelt::session {
class HostViewers;
}

namespace quelt::admin {

// Twelve method routes on eleven paths; answered on `io`, which must outlive
// every request. The owner is who `identity` says; he signs in with the
// token its reader reads. The live state and the actions are of `viewers`.
web::Router admin_router(boost::asio::io_context& io, tailscale::IdentityContext identity,
                         std::shared_ptr<session::HostViewers> viewers, AdminFiles files = admin_files_default());

}  // namespace quelt::admin
