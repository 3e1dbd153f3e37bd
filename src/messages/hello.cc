#include "messages/hello.h"

#include "json/declare.h"

namespace quelt::messages {

namespace client {

QUELT_JSON_VARIANT(ClientMsg, Hello, QUELT_F(token), QUELT_F(link), QUELT_F(pass), QUELT_F(device),
                   QUELT_F(codecs, defaulted), QUELT_F(ua), QUELT_F(cursor, defaulted), QUELT_F(acks, defaulted),
                   QUELT_F(ask, defaulted), QUELT_F(grant));

}  // namespace client

// A declined request (mode "error") carries nothing else.
QUELT_JSON_RECORD(Response, QUELT_F(mode), QUELT_F(id, defaulted | omit), QUELT_F(client_data, defaulted | omit),
                  QUELT_F(authenticator_data, omit), QUELT_F(signature, omit), QUELT_F(public_key, omit),
                  QUELT_F(algorithm, omit));

QUELT_JSON_RECORD(Report, QUELT_F(dropped), QUELT_F(frames), QUELT_F(latency_ms), QUELT_F(received_bps));

QUELT_JSON_RECORD(ViewerHello, QUELT_F(token), QUELT_F(device), QUELT_F(codecs), QUELT_F(cursor), QUELT_F(acks),
                  QUELT_F(ua), QUELT_F(link), QUELT_F(pass), QUELT_F(ask), QUELT_F(grant));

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
  h.ua = "Quelt app (Linux)";
  return h;
}

std::string viewer_hello_json(const ViewerHello& hello) {
  std::string out = "{\"t\":\"hello\"";
  json::write_fields_after_tag(out, json_record(&hello), &hello);
  out += '}';
  return out;
}

}  // namespace quelt::messages
