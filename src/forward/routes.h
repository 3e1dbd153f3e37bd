// The /fwd routes, the way in to forwarded apps: the sign-in that turns the
// access token into the `quelt_fwd` cookie, the redirect to a port's root,
// and the admission (listed port first, then the owner) that sends the
// owner on to the app's own origin with a one-time code.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/router.h"

namespace boost::asio {
class io_context;
}

namespace quelt::forward {

class AppOrigins;

// 303 See Other to `location`, with `cookie` as Set-Cookie when given.
web::Response redirect_see_other(std::string location, std::optional<std::string> cookie = std::nullopt);

// The caller's address as the owner check reads it and the refusal names
// it: an IPv4-mapped IPv6 address becomes the IPv4 address.
std::string caller_address(std::string_view remote);

web::Router forward_routes(boost::asio::io_context& io, std::shared_ptr<AppOrigins> origins);

}  // namespace quelt::forward
