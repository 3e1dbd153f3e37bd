// What a viewer tells the host about itself and its connection: the first
// message of a session (`hello`), its answer to a passkey request
// (`Response`) and its periodic report on the video (`Report`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quelt::messages {

namespace client {

struct Hello {
  std::optional<std::string> token;
  std::optional<std::string> link;
  std::optional<std::string> pass;
  std::optional<std::string> device;
  std::vector<std::string> codecs;  // "hevc", "hevc-rext", "opus", "nack", ...
  std::optional<std::string> ua;
  bool cursor = false;  // the viewer draws the pointer from `cursor` messages
  bool acks = false;    // the viewer acknowledges frames; video is paced by them
  bool ask = false;     // ask the person at the computer when no credential is given
  std::optional<std::string> grant;
  bool operator==(const Hello&) const = default;
};
QUELT_JSON_DECLARE(Hello);

}  // namespace client

// The device name people see for a viewer: the first 48 characters of the
// hello's `device`, or "A browser" when it gave none.
std::string hello_device_name(const client::Hello& hello);

// The viewer's answer to a `passkey` request. Byte strings are base64url.
struct Response {
  std::string mode;  // "create" or "get"
  std::string id;
  std::string client_data;
  std::optional<std::string> authenticator_data;  // "get"
  std::optional<std::string> signature;           // "get"
  std::optional<std::string> public_key;          // "create"
  std::optional<int64_t> algorithm;               // "create"; only -7 is accepted
  bool operator==(const Response&) const = default;
};
QUELT_JSON_DECLARE(Response);

// `netStats`: how the video arrived over the last period.
struct Report {
  uint32_t dropped = 0;
  uint32_t frames = 0;
  std::optional<double> latency_ms;
  std::optional<double> received_bps;
  bool operator==(const Report&) const = default;
};
QUELT_JSON_DECLARE(Report);

// The `hello` that the program's own viewer engine sends, keys in its order.
struct ViewerHello {
  std::optional<std::string> token;
  std::string device;
  std::vector<std::string> codecs;
  bool cursor = false;
  bool acks = true;
  std::string ua;
  std::optional<std::string> link;
  std::optional<std::string> pass;
  bool ask = false;
  std::optional<std::string> grant;
};
QUELT_JSON_DECLARE(ViewerHello);

// Builds the viewer engine's `hello` for the given credentials; `device` is
// this computer's name.
ViewerHello viewer_hello(std::optional<std::string> token, std::optional<std::string> link,
                         std::optional<std::string> pass, std::string device, bool decodes_hevc);
// Its JSON text: `t` first, then the keys in the viewer engine's order.
std::string viewer_hello_json(const ViewerHello& hello);

}  // namespace quelt::messages
