#include "signin/ldap_route.h"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <optional>

#include "access/passes.h"
#include "acl/grant.h"
#include "base/blocking_pool.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "json/declare.h"
#include "signin/ldap_client.h"
#include "signin/ldap_limits.h"
#include "state/connlog.h"
#include "web/body.h"

namespace quelt::signin {

struct SignIn {
  std::string user;
  std::string password;
};
QUELT_JSON_DECLARE(SignIn);
QUELT_JSON_RECORD(SignIn, QUELT_F(user), QUELT_F(password));

namespace {

namespace asio = boost::asio;

struct PassAnswer {
  std::string pass;
  uint64_t expires = 0;
};
QUELT_JSON_RECORD(PassAnswer, QUELT_F(pass), QUELT_F(expires));

struct ErrorAnswer {
  std::string error;
};
QUELT_JSON_RECORD(ErrorAnswer, QUELT_F(error));

web::Response sentence(int status, std::string text) {
  return web::Response::json(status, json::to_json(ErrorAnswer{std::move(text)}));
}

constexpr size_t kMaxUser = 256;
constexpr size_t kMaxPassword = 1024;
constexpr size_t kLogDeviceChars = 64;

// The first `n` characters of UTF-8 text.
std::string first_chars(std::string_view s, size_t n) {
  size_t at = 0;
  for (size_t chars = 0; at < s.size(); ++at) {
    if ((static_cast<unsigned char>(s[at]) & 0xc0) != 0x80 && chars++ == n) break;
  }
  return std::string(s.substr(0, at));
}

void connlog(std::string device, std::string how, std::string peer, std::string detail) {
  ConnectionEntry entry;
  entry.start = unix_time_s();
  entry.device = std::move(device);
  entry.how = std::move(how);
  entry.peer = std::move(peer);
  entry.detail = std::move(detail);
  connlog_append(entry);
}

bool within_limits(const SignIn& in) {
  return in.user.size() <= kMaxUser && !in.password.empty() && in.password.size() <= kMaxPassword &&
         !text::trim(in.user).empty();
}

using Outcome = Result<std::optional<DirectoryIdentity>>;

// The conversation under the time limit; each of its operations stops at
// the same deadline, so the thread is free soon after the limit too. The
// answer is looked at every 20 ms rather than raced against a timer: an
// awaitable-operator race freed its cancellation handler while a branch
// still used it.
asio::awaitable<Outcome> ask_directory(web::LdapConfig config, std::string user, std::string password,
                                       std::chrono::milliseconds limit) {
  struct Answer {
    std::mutex mu;
    std::optional<Outcome> outcome;
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto answer = std::make_shared<Answer>();
  asio::post(blocking_executor(),
             [answer, config = std::move(config), user = std::move(user), password = std::move(password), deadline] {
               auto outcome = ldap_authenticate(config, user, password, deadline);
               std::lock_guard lock(answer->mu);
               answer->outcome = std::move(outcome);
             });
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    {
      std::lock_guard lock(answer->mu);
      if (answer->outcome) co_return std::move(*answer->outcome);
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return make_error(std::string(kTimedOut));
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<web::Response> ldap_signin(web::Request request, SignIn in, LdapSigninOptions options) {
  auto config = options.config();
  if (!config) co_return sentence(404, "Directory sign-in isn't set up on this computer.");
  const std::string peer = ldap_peer_text(request.remote);
  if (options.failures->blocked(request.remote, in.user))
    co_return sentence(429, "Too many attempts. Try again later.");

  Outcome outcome = std::optional<DirectoryIdentity>();
  config = options.config();
  if (!config) {
    outcome = make_error("directory sign-in isn't set up");
  } else if (within_limits(in)) {
    auto asking = ask_directory(*config, std::string(text::trim(in.user)), in.password, options.limit);
    outcome = co_await std::move(asking);
  }
  if (!outcome) {
    spdlog::warn("ldap: {}", log_escape(outcome.message()));
    co_return sentence(502, "Couldn't reach the directory. Try again.");
  }
  if (!*outcome) {
    options.failures->note(request.remote, in.user);
    connlog(first_chars(in.user, kLogDeviceChars), "refused", peer, "ldap: wrong username or password");
    asio::steady_timer pause(co_await asio::this_coro::executor, options.delay);
    co_await pause.async_wait(asio::use_awaitable);
    co_return sentence(403, "That username or password didn't work.");
  }
  const DirectoryIdentity identity = std::move(**outcome);
  auto granting =
      run_blocking([store = options.access_store, identity] { return directory_signin_grant(store, identity); });
  auto granted = co_await std::move(granting);
  if (!granted || !*granted) {
    spdlog::warn("ldap: {}", log_escape(granted ? granted->message() : "the grant failed"));
    // Trying again won't help there: its owner has to repair the file.
    if (granted && granted->message().starts_with(kDirectoryUnreadable)) {
      co_return sentence(500,
                         "This computer's account list is damaged, so no directory account can sign in until "
                         "its owner repairs it.");
    }
    co_return sentence(500, "Sign-in didn't work. Try again.");
  }
  if (!**granted) {
    connlog(first_chars(in.user, kLogDeviceChars), "refused", peer, "ldap " + identity.login + ": no access rule");
    co_return sentence(403, "That account isn't allowed to use this computer.");
  }
  const DirectoryGrant& grant = ***granted;
  spdlog::info("ldap: {} signed in ({})", log_escape(identity.login), scope_describe(grant.scope));
  connlog(identity.login, "ldap", peer, "ldap " + identity.login);
  co_return web::Response::json(200, json::to_json(PassAnswer{grant.token, grant.expires}));
}

}  // namespace

web::Handler ldap_signin_handler(asio::io_context& io, LdapSigninOptions options) {
  return web::with_json_body<SignIn>([&io, options](web::Request request, SignIn in, web::Reply reply) {
    asio::co_spawn(io, ldap_signin(std::move(request), std::move(in), options),
                   [reply = std::move(reply)](std::exception_ptr failed, web::Response r) {
                     reply(failed ? sentence(500, "Sign-in didn't work. Try again.") : std::move(r));
                   });
  });
}

}  // namespace quelt::signin
