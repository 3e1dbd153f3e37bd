// The local control pipe: one compact JSON `Request` per line from a local
// program (tag key `cmd`), one JSON object per line back. The transport is
// elsewhere; these are the line codecs on both sides and the reply shapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace quelt::messages {

namespace pipe {

struct Viewers {
  bool operator==(const Viewers&) const = default;
};
QUELT_JSON_DECLARE(Viewers);

struct Disconnect {
  std::optional<uint64_t> id;  // absent: every viewer
  bool operator==(const Disconnect&) const = default;
};
QUELT_JSON_DECLARE(Disconnect);

struct Pending {
  bool operator==(const Pending&) const = default;
};
QUELT_JSON_DECLARE(Pending);

struct Decide {
  uint64_t id = 0;
  bool allow = false;
  bool operator==(const Decide&) const = default;
};
QUELT_JSON_DECLARE(Decide);

struct Chat {
  std::string text;
  bool operator==(const Chat&) const = default;
};
QUELT_JSON_DECLARE(Chat);

struct ChatLog {
  bool operator==(const ChatLog&) const = default;
};
QUELT_JSON_DECLARE(ChatLog);

struct Privacy {
  bool on = false;
  bool operator==(const Privacy&) const = default;
};
QUELT_JSON_DECLARE(Privacy);

struct Agent {
  std::optional<std::string> op;  // "pause", "resume", "stop", "allow"; absent: only read
  bool operator==(const Agent&) const = default;
};
QUELT_JSON_DECLARE(Agent);

struct AgentAnswer {
  uint64_t id = 0;
  bool ok = false;
  std::optional<std::string> note;
  bool operator==(const AgentAnswer&) const = default;
};
QUELT_JSON_DECLARE(AgentAnswer);

struct Launcher {
  std::string op;  // "restart" or "stop"
  bool operator==(const Launcher&) const = default;
};
QUELT_JSON_DECLARE(Launcher);

using Request =
    std::variant<Viewers, Disconnect, Pending, Decide, Chat, ChatLog, Privacy, Agent, AgentAnswer, Launcher>;
QUELT_JSON_DECLARE_FAMILY(Request);

// --- replies, keys in the order written --------------------------------------

struct ViewerEntry {
  uint64_t id = 0;
  std::string describe;
  std::string device;
  bool operator==(const ViewerEntry&) const = default;
};
QUELT_JSON_DECLARE(ViewerEntry);

struct PendingConnect {
  uint64_t id = 0;
  std::string who;
  uint64_t since = 0;  // seconds since 1970
  bool operator==(const PendingConnect&) const = default;
};
QUELT_JSON_DECLARE(PendingConnect);

struct HostMessage {
  uint64_t at = 0;  // seconds since 1970
  std::string from;
  bool mine = false;
  std::string text;
  bool operator==(const HostMessage&) const = default;
};
QUELT_JSON_DECLARE(HostMessage);

struct AgentStatus {
  bool paused = false;
  bool stopped = false;
  bool operator==(const AgentStatus&) const = default;
};
QUELT_JSON_DECLARE(AgentStatus);

struct AgentQuestion {
  uint64_t id = 0;
  std::string kind;  // "consent", "confirm" or "help"
  std::string text;
  std::optional<std::vector<std::string>> choices;
  bool operator==(const AgentQuestion&) const = default;
};
QUELT_JSON_DECLARE(AgentQuestion);

struct ViewersReply {
  std::vector<ViewerEntry> viewers;
};
QUELT_JSON_DECLARE(ViewersReply);
struct DisconnectReply {
  uint64_t disconnected = 0;
};
QUELT_JSON_DECLARE(DisconnectReply);
struct PendingReply {
  std::vector<PendingConnect> pending;
};
QUELT_JSON_DECLARE(PendingReply);
// Decide, AgentAnswer and Launcher.
struct OkReply {
  bool ok = false;
};
QUELT_JSON_DECLARE(OkReply);
struct SentReply {
  uint64_t sent = 0;
};
QUELT_JSON_DECLARE(SentReply);
struct ChatLogReply {
  std::vector<HostMessage> messages;
};
QUELT_JSON_DECLARE(ChatLogReply);
struct PrivacyReply {
  bool privacy = false;
};
QUELT_JSON_DECLARE(PrivacyReply);
struct AgentReply {
  AgentStatus status;
  std::vector<AgentQuestion> asks;
  bool privacy = false;
  // Whether this computer has a privacy screen at all; absent from a host
  // that doesn't say (read as having one).
  std::optional<bool> privacy_screen;
};
QUELT_JSON_DECLARE(AgentReply);
struct ErrorReply {
  std::string error;
};
QUELT_JSON_DECLARE(ErrorReply);

}  // namespace pipe

// Failure texts of the replies.
inline constexpr std::string_view kPipeNotReady = "the host isn't ready yet";
inline constexpr std::string_view kPipeNothingToSend = "nothing to send";
inline constexpr std::string_view kPipeNobodyConnected = "nobody is connected";
inline constexpr std::string_view kPipePrivacyUnavailable = "privacy mode isn't available on this computer";
inline constexpr std::string_view kPipePrivacyNobody =
    "nobody is connected; to have it on for every session: quelt config privacy on";
inline constexpr std::string_view kPipeNoLauncher = "Quelt isn't running under its background launcher";
std::string pipe_unknown_launcher_request(std::string_view op);
// What the client reports.
inline constexpr std::string_view kPipeNoReply = "no reply from Quelt";
inline constexpr std::string_view kPipeNotRunning = "Quelt isn't running here. Start it (quelt setup), then try again.";

// The text of a `Chat` as it is sent and kept: trimmed at both ends, at most
// its first 2000 characters; empty means nothing to send.
std::string pipe_chat_text(std::string_view text);

// --- client side ---------------------------------------------------------------

// The request as one line: compact JSON, `cmd` first, absent optional fields
// as null, then a line feed.
std::string pipe_request_line(const pipe::Request& request);
// The reply line (its line feed may be there or not): the reply object, or
// the failure: "no reply from Quelt" for a line that isn't JSON (an empty one
// too), the text of a string `error` member as the whole message.
Result<json::Any> pipe_reply_from_line(std::string_view line);
// The request's `cmd`, as failures about its reply name it.
std::string_view pipe_request_cmd(const pipe::Request& request);
// A reply value read as the record that answers `asked`: one that doesn't
// fit (not an object, a field missing or of the wrong type) is a failure
// naming the request, "the host's answer to `pending` can't be read: ...",
// never a value made up for it.
template <class T>
requires json::Record<T> Result<T> pipe_reply_as(const json::Any& reply, const pipe::Request& asked) {
  auto read = json::from_json_object<T>(reply.text());
  if (!read) {
    return make_error("the host's answer to `" + std::string(pipe_request_cmd(asked)) +
                      "` can't be read: " + read.message());
  }
  return read;
}

// --- host side -----------------------------------------------------------------

// A line that is not UTF-8 is a read error: the connection ends unanswered.
bool pipe_line_readable(std::string_view line);
// Decodes one request line (without its line feed); a fault is worded
// "bad request: {}" as the reply carries it.
Result<pipe::Request> pipe_request_from_line(std::string_view line);
// A reply object as one line.
template <class T>
requires json::Record<T> std::string pipe_reply_line(const T& reply) {
  std::string out = json::to_json(reply);
  out += '\n';
  return out;
}
std::string pipe_error_line(std::string_view error);

}  // namespace quelt::messages
