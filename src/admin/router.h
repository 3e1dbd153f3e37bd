// The admin API's route table: the sign-in, the redirect to the page and the
// /admin/api/ endpoints, each for the owner alone. The page itself is a
// static file of the web client under /admin/.
#pragma once

#include "admin/state.h"
#include "secrets/token.h"
#include "web/router.h"

namespace boost::asio {
class io_context;
}

namespace quelt::admin {

// Twelve method routes on eleven paths; answered on `io`, which must outlive
// every request. The owner signs in with the token `owner_token` reads.
web::Router admin_router(boost::asio::io_context& io, OwnerTokenReader owner_token,
                         AdminFiles files = admin_files_default());

}  // namespace quelt::admin
