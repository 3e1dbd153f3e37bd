// `ServerMsg`: a control message from the host to one viewer, one compact
// JSON object whose first key `t` names the variant. This file holds the
// variants that open, admit and shape a session and the records of the
// welcome; server_feature.h holds the feature messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "messages/chats.h"
#include "messages/server_feature.h"
#include "messages/term.h"

namespace quelt::messages {

// One display, or one video stream described like a display.
struct DisplayEntry {
  uint32_t id = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  double x = 0;
  double y = 0;
  double points_width = 0;  // logical units after display scaling
  double points_height = 0;
  bool main = false;
  bool builtin = false;  // a laptop's own panel
  bool operator==(const DisplayEntry&) const = default;
};
QUELT_JSON_DECLARE(DisplayEntry);

struct ViewerPerms {
  bool input = false;
  bool clipboard = false;
  bool files = false;
  bool owner = false;
  bool operator==(const ViewerPerms&) const = default;
};
QUELT_JSON_DECLARE(ViewerPerms);

// What the host offers this viewer.
struct HostFeatures {
  bool viewer_typing_v1 = true;
  bool privacy = false;
  bool gamepad = false;
  bool mic = false;
  bool mic_install = false;
  bool windows = false;
  bool terminal = false;
  bool chats = false;
  bool restart = true;
  bool record = true;
  bool hevc = false;
  std::vector<uint16_t> forward_ports;
  bool lossless = false;
  std::optional<std::string> push;  // VAPID public key, base64url
  bool nack = true;
  bool browse = false;
  bool extend = false;
  bool extend_ack = true;
  bool fit = false;
  bool support = false;
  bool cursor = true;
  bool operator==(const HostFeatures&) const = default;
};
QUELT_JSON_DECLARE(HostFeatures);

// The one app that a link for one app opens.
struct LinkedApp {
  std::string bundle;
  std::string name;
  std::optional<std::string> icon;
  bool operator==(const LinkedApp&) const = default;
};
QUELT_JSON_DECLARE(LinkedApp);

// The options of a passkey ceremony in the viewer's browser.
struct Challenge {
  std::string mode;  // "create" or "get"
  std::string challenge;
  std::string user;
  std::optional<std::string> credential;  // "get"
  bool uv = false;                        // user verification required
  bool operator==(const Challenge&) const = default;
};
QUELT_JSON_DECLARE(Challenge);

namespace server {

struct Welcome {
  std::vector<DisplayEntry> displays;
  std::vector<DisplayEntry> streams;
  bool audio = true;
  std::string host_os;
  bool guest = true;
  uint64_t session = 0;
  ViewerPerms perms;
  HostFeatures features;
  std::optional<std::string> name;
  std::optional<std::string> accent;
  std::string computer;
  std::string codec;
  std::optional<LinkedApp> app;
  bool operator==(const Welcome&) const = default;
};

struct AppState {
  bool on = false;
  std::optional<std::string> msg;
  bool operator==(const AppState&) const = default;
};

struct Waiting {
  std::string msg;
  bool operator==(const Waiting&) const = default;
};

struct AccountPasskey {
  std::string host;  // host id: base64url of the first 16 bytes of SHA-256 of the host key
  bool operator==(const AccountPasskey&) const = default;
};

struct Denied {
  std::string msg;
  bool ended = false;  // the refusal used up the link
  bool operator==(const Denied&) const = default;
};

struct Extended {
  bool on = false;
  bool operator==(const Extended&) const = default;
};

struct Notice {
  std::string msg;
  bool operator==(const Notice&) const = default;
};

struct Codec {
  std::string codec;  // "h264" or "hevc"
  bool operator==(const Codec&) const = default;
};

struct Sharp {
  std::string mode;  // "off", "sharp" or "4:2:2"
  bool operator==(const Sharp&) const = default;
};

struct Pass {
  std::string pass;
  uint64_t expires = 0;
  bool renewed = false;
  bool operator==(const Pass&) const = default;
};

struct Layout {
  std::vector<DisplayEntry> streams;
  std::optional<std::vector<DisplayEntry>> displays;
  bool operator==(const Layout&) const = default;
};

struct Bitrate {
  uint32_t bps = 0;
  bool operator==(const Bitrate&) const = default;
};

// A pointer shape for viewers that draw the pointer themselves.
struct Cursor {
  uint32_t id = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  uint32_t hx = 0;
  uint32_t hy = 0;
  float scale = 1;
  std::string rgba;  // w x h RGBA pixels, not premultiplied, standard base64
  bool operator==(const Cursor&) const = default;
};

struct Error {
  std::string msg;
  bool operator==(const Error&) const = default;
};

QUELT_JSON_DECLARE(Welcome);
QUELT_JSON_DECLARE(AppState);
QUELT_JSON_DECLARE(Waiting);
QUELT_JSON_DECLARE(AccountPasskey);
QUELT_JSON_DECLARE(Denied);
QUELT_JSON_DECLARE(Extended);
QUELT_JSON_DECLARE(Notice);
QUELT_JSON_DECLARE(Codec);
QUELT_JSON_DECLARE(Sharp);
QUELT_JSON_DECLARE(Pass);
QUELT_JSON_DECLARE(Layout);
QUELT_JSON_DECLARE(Bitrate);
QUELT_JSON_DECLARE(Cursor);
QUELT_JSON_DECLARE(Error);

}  // namespace server

// Alternatives in declaration order.
using ServerMsg =
    std::variant<server::Welcome, server::AppState, server::Waiting, server::AccountPasskey, server::Denied,
                 server::Extended, server::Notice, server::Files, server::FilesThumb, server::MicReady,
                 server::NowPlaying, server::Push, Challenge, server::Chat, server::Windows, server::Thumbs,
                 server::AgentStatus, server::AgentAction, server::AgentAsk, server::AgentAnswered, server::Annotate,
                 server::AnnotateClear, ServerTerm, ServerChat, server::Codec, server::Recording, server::Privacy,
                 server::TextFocus, server::Sharp, server::Pass, server::Layout, server::Bitrate,
                 server::UpdateAvailable, server::Clipboard, server::FileSaved, server::Cursor, server::Error>;
QUELT_JSON_DECLARE_FAMILY(ServerMsg);

// Appends the message's compact JSON text; cannot fail.
void server_msg_write(const ServerMsg& msg, std::string& out);
std::string server_msg_json(const ServerMsg& msg);

// The viewer side: reads a message the host sent.
Result<ServerMsg> server_msg_from_json(std::string_view bytes);

}  // namespace quelt::messages
