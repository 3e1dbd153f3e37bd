// The agent endpoints: discovery documents, registration, sign-in with the
// owner's consent, tokens and revocation. One route table serves both the
// web listener (merged into its routes) and the plain-HTTP loopback listener
// that Funnel publishes for agents from anywhere.
#pragma once

#include <memory>
#include <optional>

#include "web/router.h"

namespace boost::asio {
class io_context;
}

namespace quelt::oauth {

struct SignIns;  // pending.h

struct OauthRoutes {
  // The host's sign-ins in progress; both listeners share them. Never null.
  std::shared_ptr<SignIns> sign_ins;
  // POST /mcp, when the host has it; GET and DELETE there answer 405.
  std::optional<web::Handler> mcp;
  // A quick-support host: what would start a sign-in answers 404 (the
  // discovery documents, registration, authorization, tokens), and there is
  // no loopback listener.
  bool support = false;
};

web::Router oauth_router(boost::asio::io_context& io, const OauthRoutes& routes);

// The loopback listener on 127.0.0.1:18443 (QUELT_TEST_PUBLIC_PORT in test
// mode, nothing without it), with the Funnel watch outside test mode; never
// in a quick-support host. Returns at once.
void agents_listener_start(boost::asio::io_context& io, const OauthRoutes& routes);

// In test mode only: "+8080" and "8080" read, "-1", "70000" and "" don't.
std::optional<uint16_t> test_public_port(const char* value);

}  // namespace quelt::oauth
