// What the rendezvous service (the introducer) and the host send each other
// over the host's WebSocket link: one object per text frame, tag key `t`.
// `FromIntroducer` comes in; a tag the host doesn't know reads as `Other`,
// so the service can add messages without breaking older hosts.
// `ToIntroducer` goes out, compact, `t` first and every member written.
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

// The host proves it holds its host key: `key` is the public point and
// `sig` the signature over "quelt-signal-v1\n" + nonce, both base64url.
struct Auth {
  std::string key;
  std::string sig;
  bool operator==(const Auth&) const = default;
};
QUELT_JSON_DECLARE(Auth);

// The host's signed SDP answer to the offer of `session`.
struct Answer {
  std::string session;
  std::string sdp;
  std::string sig;
  bool operator==(const Answer&) const = default;
};
QUELT_JSON_DECLARE(Answer);

// The offer of `session` got no answer; `msg` is a fixed short text.
struct AnswerError {
  std::string session;
  std::string msg;
  bool operator==(const AnswerError&) const = default;
};
QUELT_JSON_DECLARE(AnswerError);

// The outcome of the `Command` or `Enroll` with this `id`.
struct CommandResult {
  std::string id;
  bool ok = false;
  std::string message;
  bool operator==(const CommandResult&) const = default;
};
QUELT_JSON_DECLARE(CommandResult);

using ToIntroducer = std::variant<Auth, Answer, AnswerError, CommandResult>;
QUELT_JSON_DECLARE_FAMILY(ToIntroducer);

}  // namespace rendezvous

using rendezvous::FromIntroducer;
using rendezvous::ToIntroducer;

Result<FromIntroducer> from_introducer_from_json(std::string_view text);
// One compact JSON object, `t` first.
std::string introducer_msg_to_json(const ToIntroducer& msg);

}  // namespace quelt::messages
