#include "messages/rendezvous.h"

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
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  int alphabet = 0;  // 1 standard, 2 URL-safe: one text uses one alphabet
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+' || c == '/') {
      if (alphabet == 2) return std::nullopt;
      alphabet = 1;
      v = c == '+' ? 62 : 63;
    } else if (c == '-' || c == '_') {
      if (alphabet == 1) return std::nullopt;
      alphabet = 2;
      v = c == '-' ? 62 : 63;
    } else {
      return std::nullopt;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The bits left over must be zero, so that one byte string has one text.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace quelt::messages
