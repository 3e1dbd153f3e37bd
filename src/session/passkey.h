// The mechanics of a guest's passkey ceremony: waiting for the browser's
// answer on the control stream, and checking what the browser and the
// authenticator signed. Which credential is expected and what a failure
// means are the admission gates' decisions.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "json/record.h"
#include "messages/hello.h"
#include "webtransport/webtransport.h"

namespace quelt::session {

// The browser's clientDataJSON, the members this host reads.
struct ClientData {
  std::string type;
  std::string challenge;
  std::string origin;
  bool operator==(const ClientData&) const = default;
};
QUELT_JSON_DECLARE(ClientData);

struct PasskeyAnswered {
  messages::Response response;
};
struct PasskeyDeclined {};
struct PasskeyFailed {
  std::string error;
};
using PasskeyAnswer = std::variant<PasskeyAnswered, PasskeyDeclined, PasskeyFailed>;

inline constexpr std::chrono::seconds kPasskeyAnswerLimit{120};

// The first `passkey` message within the limit; other messages and frames
// that don't parse are dropped. Mode "error" is a decline.
wt::Task<PasskeyAnswer> passkey_answer_wait(wt::RecvStream recv, std::chrono::milliseconds limit = kPasskeyAnswerLimit);
wt::Task<Result<messages::Response>> passkey_read_answer(wt::RecvStream recv);

Result<ClientData> client_data_parse(std::string_view bytes);

// Whether an origin is one of this computer's own pages.
using OwnOrigin = std::function<bool(std::string_view origin)>;

// The checked origin. Type and challenge (constant time, trailing "="
// ignored) must match; the origin must be https (or http://localhost[:port]
// in test mode) and, when `own` is given, one of this computer's pages.
Result<std::string> passkey_client_data_check(std::string_view client_data, std::string_view type,
                                              std::string_view challenge, const OwnOrigin& own = {});

// The signature counter of a valid assertion: client data as above for
// "webauthn.get"; authenticator data for the origin's host as relying party
// (SHA-256 compared), the user present; an ES256 (DER) signature by
// `public_key` (a 65-byte P-256 point) over the authenticator data and the
// SHA-256 of the client data.
Result<uint32_t> passkey_assertion_check(std::span<const uint8_t> public_key, std::span<const uint8_t> auth_data,
                                         std::string_view client_data, std::span<const uint8_t> signature,
                                         std::string_view challenge, const OwnOrigin& own = {});

// The relying-party id browsers use for a page: its host name.
std::string passkey_rp_id(std::string_view origin);

// base64url (no other alphabet; trailing "=" allowed), or "bad base64url".
Result<std::string> base64url_decode(std::string_view text);

}  // namespace quelt::session
