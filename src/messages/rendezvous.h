// What the rendezvous service (the introducer) sends the host over its
// WebSocket link: one `FromIntroducer` object per text frame, tag key `t`.
// A tag the host doesn't know reads as `Other`, so the service can add
// messages without breaking older hosts.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace quelt::messages {

namespace rendezvous {

struct IceServer {
  std::vector<std::string> urls;
  std::string username;    // TURN only
  std::string credential;  // TURN only
  bool operator==(const IceServer&) const = default;
};
QUELT_JSON_DECLARE(IceServer);

// A WebAuthn assertion as the browser made it. The three byte values are
// base64 in either alphabet, `=` optional (`base64::decode_either`).
struct Assertion {
  std::string id;
  std::string clientDataJSON;
  std::string authenticatorData;
  std::string signature;
  bool operator==(const Assertion&) const = default;
};
QUELT_JSON_DECLARE(Assertion);

// The service asks the host to sign `nonce` with its host key.
struct Challenge {
  std::string nonce;
  bool operator==(const Challenge&) const = default;
};
QUELT_JSON_DECLARE(Challenge);

struct Ready {
  bool operator==(const Ready&) const = default;
};
QUELT_JSON_DECLARE(Ready);

// A browser's WebRTC offer.
struct Offer {
  std::string session;
  std::string sdp;
  std::optional<std::string> ip;
  std::vector<IceServer> iceServers;
  bool operator==(const Offer&) const = default;
};
QUELT_JSON_DECLARE(Offer);

// A remote command signed with a manager's passkey; `cmd` is JSON text.
struct Command {
  std::string id;
  std::string cmd;
  Assertion assertion;
  bool operator==(const Command&) const = default;
};
QUELT_JSON_DECLARE(Command);

// A passkey to pin on this computer: `cred`, `key` (SubjectPublicKeyInfo)
// and `mac` are base64 in either alphabet.
struct Enroll {
  std::string id;
  std::string cred;
  std::string key;
  std::string mac;
  bool operator==(const Enroll&) const = default;
};
QUELT_JSON_DECLARE(Enroll);

struct Other {
  bool operator==(const Other&) const = default;
};
QUELT_JSON_DECLARE(Other);

using FromIntroducer = std::variant<Challenge, Ready, Offer, Command, Enroll, Other>;
QUELT_JSON_DECLARE_FAMILY(FromIntroducer);

}  // namespace rendezvous

using rendezvous::FromIntroducer;

Result<FromIntroducer> from_introducer_from_json(std::string_view text);

}  // namespace quelt::messages
