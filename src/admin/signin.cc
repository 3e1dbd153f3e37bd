#include "admin/signin.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

#include "admin/answers.h"
#include "json/declare.h"
#include "messages/query.h"
#include "state/signin_failures.h"
#include "tailscale/identity.h"
#include "web/body.h"
#include "web/fetch_metadata.h"

namespace quelt::admin {

std::string admin_cookie_text(std::string_view value, bool tls) {
  std::string out = "quelt_fwd=";
  out += value;
  out += "; Path=/admin; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(kCookieMaxAge);
  if (tls) out += "; Secure";
  return out;
}

web::Handler admin_auth(boost::asio::io_context& io, OwnerTokenReader owner_token) {
  return web::with_query<messages::query::AdminAuth>(
      [&io, owner_token = std::move(owner_token)](web::Request request, messages::query::AdminAuth query,
                                                  web::Reply reply) {
        // The address carries the token: the next page must not learn it.
        auto send = [reply = std::move(reply)](web::Response response) {
          response.set_header("Referrer-Policy", "no-referrer");
          reply(std::move(response));
        };
        const auto token = owner_token ? owner_token() : std::nullopt;
        if (!token) {
          web::Response unavailable;
          unavailable.status = 503;
          return send(std::move(unavailable));
        }
        // Another site's page may make a browser send guesses: they count for
        // nothing. Wrong tokens count for this route alone, never against a viewer.
        if (web::request_from_other_site(request)) {
          return send(web::Response::text(403, std::string(messages::query::kOtherSiteSignin)));
        }
        const SecretCheck check = secret_check(request.remote, tailscale::secret_equal(query.token, *token), "admin");
        if (check == SecretCheck::kRight) {
          const std::string cookie = admin_cookie_text(tailscale::forward_token(*token), request.tls);
          return send(admin_redirect_home(&cookie));
        }
        // Past the limit a wrong token is told so: a right one still gets in.
        const bool throttled = check == SecretCheck::kThrottled;
        auto timer = std::make_shared<boost::asio::steady_timer>(io, throttled ? kThrottledWait : kWrongTokenWait);
        timer->async_wait([timer, throttled, send = std::move(send)](const boost::system::error_code&) {
          send(throttled ? web::Response::text(429, "too many attempts") : web::Response::text(403, "wrong token"));
        });
      });
}

}  // namespace quelt::admin
