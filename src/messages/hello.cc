#include "messages/hello.h"

#include "json/declare.h"

namespace quelt::messages {

namespace client {

QUELT_JSON_VARIANT(ClientMsg, Hello, QF(token), QF(link), QF(pass), QF(device),
                   QF(codecs, defaulted), QF(ua), QF(cursor, defaulted), QF(acks, defaulted),
                   QF(ask, defaulted), QF(grant));

}  // namespace client

QUELT_JSON_RECORD(Response, QF(mode), QF(id, defaulted), QF(client_data, defaulted),
                  QF(authenticator_data, omit), QF(signature, omit), QF(public_key, omit),
                  QF(algorithm, omit));

QUELT_JSON_RECORD(Report, QF(dropped), QF(frames), QF(latency_ms), QF(received_bps));

QUELT_JSON_RECORD(ViewerHello, QF(token), QF(device), QF(codecs), QF(cursor), QF(acks), QF(ua),
                  QF(link), QF(pass), QF(ask), QF(grant));

std::string hello_device_name(const client::Hello& hello) {
  if (!hello.device) return "A browser";
  // Characters, not bytes: a name is never cut inside a UTF-8 sequence.
  const std::string& d = *hello.device;
  size_t chars = 0, i = 0;
  while (i < d.size() && chars < 48) {
    ++i;
    while (i < d.size() && (static_cast<unsigned char>(d[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return d.substr(0, i);
}

ViewerHello viewer_hello(std::optional<std::string> token, std::optional<std::string> link,
                         std::optional<std::string> pass, std::string device, bool decodes_hevc) {
  ViewerHello h;
  h.ask = !token && !link && !pass;
  h.token = std::move(token);
  h.link = std::move(link);
  h.pass = std::move(pass);
  h.device = std::move(device);
  h.codecs = {"h264", "opus"};
  if (decodes_hevc) {
    h.codecs.push_back("hevc");
    h.codecs.push_back("hevc-rext");
  }
  h.cursor = false;
  h.acks = true;
  h.ua = "Quelt app (Windows)";
  return h;
}

std::string viewer_hello_json(const ViewerHello& hello) {
  std::string out = "{\"t\":\"hello\"";
  json::write_fields_after_tag(out, json_record(&hello), &hello);
  out += '}';
  return out;
}

}  // namespace quelt::messages
