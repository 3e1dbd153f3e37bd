#include "session/passkey.h"

#include <openssl/sha.h>
#include <spdlog/spdlog.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "base/base64.h"
#include "base/log.h"
#include "base/text.h"
#include "json/declare.h"
#include "session/control.h"
#include "state/host_key.h"
#include "testmode/switch.h"
#include "web/origin.h"

namespace quelt::session {

QUELT_JSON_RECORD(ClientData, QUELT_F(type), QUELT_F(challenge), QUELT_F(origin));

namespace asio = boost::asio;

wt::Task<Result<messages::Response>> passkey_read_answer(wt::RecvStream recv) {
  for (;;) {
    auto read = co_await control_read(recv);
    if (!read) co_return read.error();
    if (std::holds_alternative<EndOfStream>(*read)) co_return make_error("the browser left before answering");
    auto msg = messages::client_msg_from_json(std::get<std::string>(*read));
    if (!msg) continue;
    if (auto* r = std::get_if<messages::Response>(&*msg)) co_return std::move(*r);
  }
}

wt::Task<PasskeyAnswer> passkey_answer_wait(wt::RecvStream recv, std::chrono::milliseconds limit) {
  auto out = std::make_shared<std::optional<Result<messages::Response>>>();
  auto read = [](wt::RecvStream recv,
                 std::shared_ptr<std::optional<Result<messages::Response>>> out) -> wt::Task<void> {
    out->emplace(co_await passkey_read_answer(recv));
  }(recv, out);
  auto within = read_within(recv, limit, std::move(read));
  if (!co_await std::move(within)) co_return PasskeyAnswer(PasskeyFailed{"no passkey answer in time"});
  auto got = std::move(**out);
  if (!got) co_return PasskeyAnswer(PasskeyFailed{got.message()});
  if (got->mode == "error") co_return PasskeyAnswer(PasskeyDeclined{});
  co_return PasskeyAnswer(PasskeyAnswered{std::move(*got)});
}

Result<ClientData> client_data_parse(std::string_view bytes) { return json::from_json_object<ClientData>(bytes); }

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool ct_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string passkey_rp_id(std::string_view origin) {
  auto parsed = web::origin_parse(text::ascii_lower(origin));
  return parsed ? parsed->host : std::string();
}

Result<std::string> passkey_client_data_check(std::string_view client_data, std::string_view type,
                                              std::string_view challenge, const OwnOrigin& own) {
  auto cd = client_data_parse(client_data);
  if (!cd) return make_error("bad clientDataJSON: " + cd.message());
  if (cd->type != type) return make_error("clientData type is " + text::debug_quote(cd->type));
  std::string_view got = cd->challenge;
  while (!got.empty() && got.back() == '=') got.remove_suffix(1);
  if (!ct_equal(got, challenge)) return make_error("the passkey signed a different challenge");
  const std::string& origin = cd->origin;
  bool ok = starts_with(origin, "https://");
  if (!ok && test_mode_enabled()) ok = origin == "http://localhost" || starts_with(origin, "http://localhost:");
  // Only this computer's own pages may run the ceremony: another site could
  // otherwise relay a guest's passkey.
  if (ok && own) ok = own(origin);
  if (!ok) return make_error("unexpected origin " + origin);
  return origin;
}

Result<uint32_t> passkey_assertion_check(std::span<const uint8_t> public_key, std::span<const uint8_t> auth_data,
                                         std::string_view client_data, std::span<const uint8_t> signature,
                                         std::string_view challenge, const OwnOrigin& own) {
  auto origin = passkey_client_data_check(client_data, "webauthn.get", challenge, own);
  if (!origin) return origin.error();
  if (auth_data.size() < 37) return make_error("authenticator data too short");
  // The authenticator scopes a credential to its relying party; one made for
  // another site must not count here.
  const std::string rp_id = passkey_rp_id(*origin);
  unsigned char rp_hash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(rp_id.data()), rp_id.size(), rp_hash);
  if (!ct_equal(std::string_view(reinterpret_cast<const char*>(auth_data.data()), 32),
                std::string_view(reinterpret_cast<const char*>(rp_hash), 32))) {
    return make_error("the passkey is for another site");
  }
  if ((auth_data[32] & 0x01) == 0) return make_error("the user wasn't present");
  std::vector<uint8_t> message(auth_data.begin(), auth_data.end());
  message.resize(auth_data.size() + SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(client_data.data()), client_data.size(),
         message.data() + auth_data.size());
  if (!p256_verify_der(public_key, message, signature)) return make_error("bad passkey signature");
  spdlog::info("passkey verified (origin {})", log_escape(*origin));
  return uint32_t{auth_data[33]} << 24 | uint32_t{auth_data[34]} << 16 | uint32_t{auth_data[35]} << 8 |
         uint32_t{auth_data[36]};
}

Result<std::string> base64url_decode(std::string_view text) {
  auto bytes = base64::decode_url(text);
  if (!bytes) return make_error("bad base64url");
  return std::move(*bytes);
}

}  // namespace quelt::session
