#include "messages/rendezvous.h"

#include <cstdint>

#include "json/declare.h"

namespace quelt::messages {

namespace rendezvous {

QUELT_JSON_RECORD(IceServer, QUELT_F(urls), QUELT_F(username, defaulted), QUELT_F(credential, defaulted));
QUELT_JSON_RECORD(Assertion, QUELT_F(id), QUELT_F(clientDataJSON), QUELT_F(authenticatorData), QUELT_F(signature));
QUELT_JSON_VARIANT(FromIntroducer, Challenge, QUELT_F(nonce));
QUELT_JSON_UNIT(FromIntroducer, Ready);
QUELT_JSON_VARIANT(FromIntroducer, Offer, QUELT_F(session), QUELT_F(sdp), QUELT_F(ip), QUELT_F(iceServers, defaulted));
QUELT_JSON_VARIANT(FromIntroducer, Command, QUELT_F(id), QUELT_F(cmd), QUELT_F(assertion));
QUELT_JSON_VARIANT(FromIntroducer, Enroll, QUELT_F(id), QUELT_F(cred), QUELT_F(key), QUELT_F(mac));
QUELT_JSON_UNIT(FromIntroducer, Other);

QUELT_JSON_FAMILY(FromIntroducer, "t", QUELT_V("challenge", Challenge), QUELT_V("ready", Ready),
                  QUELT_V("offer", Offer), QUELT_V("command", Command), QUELT_V("enroll", Enroll),
                  QUELT_V_OTHER("other", Other));

QUELT_JSON_VARIANT(ToIntroducer, Auth, QUELT_F(key), QUELT_F(sig));
QUELT_JSON_VARIANT(ToIntroducer, Answer, QUELT_F(session), QUELT_F(sdp), QUELT_F(sig));
QUELT_JSON_VARIANT(ToIntroducer, AnswerError, QUELT_F(session), QUELT_F(msg));
QUELT_JSON_VARIANT(ToIntroducer, CommandResult, QUELT_F(id), QUELT_F(ok), QUELT_F(message));
QUELT_JSON_FAMILY(ToIntroducer, "t", QUELT_V("auth", Auth), QUELT_V("answer", Answer), QUELT_V("error", AnswerError),
                  QUELT_V("result", CommandResult));

}  // namespace rendezvous

Result<FromIntroducer> from_introducer_from_json(std::string_view text) {
  return json::from_json<FromIntroducer>(text);
}

std::string introducer_msg_to_json(const ToIntroducer& msg) { return json::to_json(msg); }

}  // namespace quelt::messages
