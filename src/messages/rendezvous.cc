#include "messages/rendezvous.h"

#include "base/base64.h"

#include <cstdint>

#include "json/declare.h"

namespace quelt::messages {

namespace rendezvous {

QUELT_JSON_RECORD(IceServer, QF(urls), QF(username, defaulted), QF(credential, defaulted));
QUELT_JSON_RECORD(Assertion, QF(id), QF(clientDataJSON), QF(authenticatorData), QF(signature));
QUELT_JSON_VARIANT(FromIntroducer, Challenge, QF(nonce));
QUELT_JSON_UNIT(FromIntroducer, Ready);
QUELT_JSON_VARIANT(FromIntroducer, Offer, QF(session), QF(sdp), QF(ip), QF(iceServers, defaulted));
QUELT_JSON_VARIANT(FromIntroducer, Command, QF(id), QF(cmd), QF(assertion));
QUELT_JSON_VARIANT(FromIntroducer, Enroll, QF(id), QF(cred), QF(key), QF(mac));
QUELT_JSON_UNIT(FromIntroducer, Other);

QUELT_JSON_FAMILY(FromIntroducer, "t", QV("challenge", Challenge), QV("ready", Ready), QV("offer", Offer),
                  QV("command", Command), QV("enroll", Enroll), QV_OTHER("other", Other));

}  // namespace rendezvous

Result<FromIntroducer> from_introducer_from_json(std::string_view text) {
  return json::from_json<FromIntroducer>(text);
}

std::optional<std::string> base64_either_decode(std::string_view text) {
  return base64::decode_either(text);
}

}  // namespace quelt::messages
