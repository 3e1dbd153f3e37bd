// Viewer control messages: chat, restart and wake, privacy, agents, what the
// video shows, annotations, devices, media and the clipboard; with the
// refusal texts of the permission gates and the limits the host applies to
// the decoded values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace quelt::messages::client {

// The viewer draws the host's pointer itself from `cursor` messages.
struct LocalCursor {
  bool on = false;
  bool operator==(const LocalCursor&) const = default;
};
QUELT_JSON_DECLARE(LocalCursor);

struct Chat {
  std::string text;  // see chat_line
  bool operator==(const Chat&) const = default;
};
QUELT_JSON_DECLARE(Chat);

struct Restart {
  bool quelt = false;  // true: the host program only; false: the computer
  bool operator==(const Restart&) const = default;
};
QUELT_JSON_DECLARE(Restart);

struct Wake {
  std::string dns;  // a MAC address or the name of a computer with a recorded one
  bool operator==(const Wake&) const = default;
};
QUELT_JSON_DECLARE(Wake);

struct Privacy {
  bool on = false;
  bool operator==(const Privacy&) const = default;
};
QUELT_JSON_DECLARE(Privacy);

struct Agent {
  std::string op;  // see agent_op
  bool operator==(const Agent&) const = default;
};
QUELT_JSON_DECLARE(Agent);

struct AgentAnswer {
  uint64_t id = 0;  // the `agentAsk` answered
  bool ok = false;
  std::optional<std::string> note;
  bool operator==(const AgentAnswer&) const = default;
};
QUELT_JSON_DECLARE(AgentAnswer);

struct SelectWindow {
  uint32_t id = 0;
  bool operator==(const SelectWindow&) const = default;
};
QUELT_JSON_DECLARE(SelectWindow);

// One stroke drawn over the shared screen; the host relays it unread.
struct Annotate {
  json::Any stroke;  // null is a value
  bool operator==(const Annotate&) const = default;
};
QUELT_JSON_DECLARE(Annotate);

struct Mic {
  bool on = false;
  bool operator==(const Mic&) const = default;
};
QUELT_JSON_DECLARE(Mic);

struct Media {
  std::string action;              // see media_action
  std::optional<double> position;  // seconds, for "seek"
  bool operator==(const Media&) const = default;
};
QUELT_JSON_DECLARE(Media);

struct Record {
  bool on = false;
  bool operator==(const Record&) const = default;
};
QUELT_JSON_DECLARE(Record);

struct Sharp {
  bool on = false;
  bool operator==(const Sharp&) const = default;
};
QUELT_JSON_DECLARE(Sharp);

struct SelectDisplay {
  uint32_t id = 0;
  bool operator==(const SelectDisplay&) const = default;
};
QUELT_JSON_DECLARE(SelectDisplay);

struct Clipboard {
  std::string text;
  std::optional<std::string> html;  // see clipboard_html
  bool paste = false;               // also paste into the app in front
  bool operator==(const Clipboard&) const = default;
};
QUELT_JSON_DECLARE(Clipboard);

struct ClipboardImage {
  std::optional<uint32_t> id;  // echoed in the stream header
  bool operator==(const ClipboardImage&) const = default;
};
QUELT_JSON_DECLARE(ClipboardImage);

struct Audio {
  bool on = false;
  bool operator==(const Audio&) const = default;
};
QUELT_JSON_DECLARE(Audio);

struct Video {
  bool on = false;
  bool operator==(const Video&) const = default;
};
QUELT_JSON_DECLARE(Video);

// --- what the session answers a refused request with (`error`) ---------------
inline constexpr std::string_view kRefusedAppLink = "This link is for one app.";
inline constexpr std::string_view kRefusedNotOwner = "Only this computer's owner can do that.";
inline constexpr std::string_view kRefusedViewOnly = "This link is view only.";

// --- limits on decoded values ------------------------------------------------
inline constexpr size_t kChatMaxChars = 2000;
inline constexpr size_t kStrokeMaxBytes = 65536;
inline constexpr size_t kClipboardHtmlMaxBytes = 524288;
inline constexpr size_t kClipboardImageMaxBytes = 8388608;

// The line every viewer receives: trimmed of white space at both ends and
// cut to its first 2000 characters (Unicode scalar values); nothing when it
// is empty, and the message is then dropped.
std::optional<std::string> chat_line(const Chat& chat);

// A stroke is relayed only while its compact text is at most 65,536 bytes.
bool stroke_fits(const Annotate& annotate);

// The HTML to set beside the text: only when it isn't blank and is at most
// 524,288 bytes; otherwise the text is set alone.
std::optional<std::string_view> clipboard_html(const Clipboard& clipboard);

enum class AgentOp { kPause, kResume, kStop, kAllow };
// Nothing for a value other than the four; such a request is ignored.
std::optional<AgentOp> agent_op(const Agent& agent);

enum class MediaAction { kPlay, kPause, kToggle, kNext, kPrevious, kSeek };
// Nothing for an unknown action (case counts), and for a "seek" without a
// usable position; either is ignored.
std::optional<MediaAction> media_action(const Media& media);
// Where a "seek" goes: the position when present, finite and not negative
// (negative zero is zero).
std::optional<double> media_seek_position(const Media& media);

}  // namespace quelt::messages::client
