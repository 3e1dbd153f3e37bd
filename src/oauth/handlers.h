// The handlers behind the route table (routes.cc) and what they share.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tailscale/identity.h"
#include "web/router.h"

namespace boost::asio {
class io_context;
}

namespace quelt::oauth {

struct SignIns;  // pending.h

using Form = std::map<std::string, std::string>;

// Runs `fn` on the sign-ins' worker ("quelt-oauth"): handlers may wait on
// the store's lock, on outside programs, or on purpose (the pause after a
// wrong secret). Beyond the requests waiting there, 503 with `kOauthBusy`.
web::Handler on_worker(std::shared_ptr<SignIns> sign_ins, std::function<web::Response(const web::Request&)> fn);
inline constexpr std::string_view kOauthBusy =
    "This computer is busy with other sign-in requests; try again in a moment.";
// A form body handler; other content types get 415.
web::Handler form_on_worker(std::shared_ptr<SignIns> sign_ins,
                            std::function<web::Response(const web::Request&, const Form&)> fn);

// Whether the peer is one of the owner's own tailnet devices (never this
// computer itself), by the host's `identity`. Blocks its thread.
bool from_owner_device(boost::asio::io_context& io, const tailscale::IdentityContext& identity,
                       const web::Request& request);

web::Response metadata_handler(const web::Request& request);
web::Response protected_resource_handler(const web::Request& request);
web::Response register_handler(SignIns& sign_ins, const web::Request& request);
web::Response register_get_handler(const web::Request& request);
web::Response register_put_handler(const web::Request& request);
web::Response register_delete_handler(const web::Request& request);
// The sign-in's handlers keep their requests and codes in the host's `SignIns`.
web::Response authorize_page_handler(boost::asio::io_context& io, const std::shared_ptr<SignIns>& sign_ins,
                                     const web::Request& request);
web::Response authorize_wait_handler(SignIns& sign_ins, const web::Request& request);
web::Response authorize_decide_handler(boost::asio::io_context& io, SignIns& sign_ins, const web::Request& request,
                                       const Form& form);
web::Response token_handler(SignIns& sign_ins, const web::Request& request, const Form& form);
web::Response revoke_handler(SignIns& sign_ins, const web::Request& request, const Form& form);

// The documentation address both discovery documents name.
inline constexpr const char* kAgentsDocumentation = "https://quelt.example.net/docs#agents-from-anywhere";

}  // namespace quelt::oauth
