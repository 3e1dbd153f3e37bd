// The origins forwarded apps are served from: one listener per forwarded
// port, bound where the host's web listener is, on `forward_listen_port`
// of the app's port. A page there shares neither origin nor cookies with
// the host's pages; the owner comes in through the host's /fwd routes with
// a one-time code, exchanged here for a cookie of the app's origin alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "forward/entry_codes.h"
#include "secrets/token.h"
#include "tailscale/identity.h"

namespace boost::asio {
class io_context;
}

namespace quelt::forward {

// Where the code is exchanged on an app's origin.
inline constexpr std::string_view kEntryPath = "/.quelt-fwd/enter";

struct AppOriginOptions {
  // The web listener's bind list (none: every address) and certificate.
  std::optional<std::vector<std::string>> listen;
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> cert_files;
  // The host's web port, where a browser without the app's cookie is sent.
  uint16_t web_port = 0;
  // The owner's token: the cookies are derived from it and it never reaches an app.
  OwnerTokenReader owner_token;
  // The host's tailnet owner, whose devices come in without the cookie; none: only the token counts.
  std::shared_ptr<tailscale::TailnetOwner> tailnet;
};

// The app origin's cookie: "quelt_fwd_" and the app's port.
std::string app_cookie_name(uint16_t app_port);
// Its value: keyed from the access token and the port, so it opens this
// app alone and nothing of the host's.
std::string app_cookie_value(std::string_view owner_token, uint16_t app_port);

// "host:port" for a URL, the host as the Host header gave it (an IPv6
// address in brackets), "127.0.0.1" without one.
std::string authority_with_port(std::optional<std::string_view> host_header, uint16_t port);

class AppOrigins : public std::enable_shared_from_this<AppOrigins> {
 public:
  AppOrigins(boost::asio::io_context& io, AppOriginOptions options);

  // Held by a shared_ptr: its listeners keep it.
  // The port the app on `app_port` is served at, its listener started on
  // first use; the listening failure otherwise, tried again next time.
  Result<uint16_t> ensure(uint16_t app_port);
  // Starts the listeners of the ports the settings list now.
  void start_listed();
  bool tls() const { return options_.cert_files.has_value(); }
  EntryCodes& codes() { return codes_; }
  std::optional<std::string> owner_token() const {
    return options_.owner_token ? options_.owner_token() : std::nullopt;
  }
  const OwnerTokenReader& owner_token_reader() const { return options_.owner_token; }
  // Who the owner is: the token and the tailnet owner.
  tailscale::IdentityContext identity() const { return {options_.owner_token, options_.tailnet}; }

 private:
  boost::asio::io_context& io_;
  AppOriginOptions options_;
  EntryCodes codes_;
  std::mutex mu_;
  std::map<uint16_t, uint16_t> started_;  // app port to listening port
};

}  // namespace quelt::forward
