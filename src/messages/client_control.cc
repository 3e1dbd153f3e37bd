#include "messages/client_control.h"

#include <cmath>

#include "base/text.h"
#include "json/declare.h"

namespace quelt::messages::client {

// Optional keys may also be left off the end of the array form.
QUELT_JSON_VARIANT(ClientMsg, LocalCursor, QUELT_F(on));
QUELT_JSON_VARIANT(ClientMsg, Chat, QUELT_F(text));
QUELT_JSON_VARIANT(ClientMsg, Restart, QUELT_F(quelt, defaulted));
QUELT_JSON_VARIANT(ClientMsg, Wake, QUELT_F(dns));
QUELT_JSON_VARIANT(ClientMsg, Privacy, QUELT_F(on));
QUELT_JSON_VARIANT(ClientMsg, Agent, QUELT_F(op));
QUELT_JSON_VARIANT(ClientMsg, AgentAnswer, QUELT_F(id), QUELT_F(ok), QUELT_F(note, defaulted));
QUELT_JSON_VARIANT(ClientMsg, SelectWindow, QUELT_F(id));
QUELT_JSON_VARIANT(ClientMsg, Annotate, QUELT_F(stroke));
QUELT_JSON_VARIANT(ClientMsg, Mic, QUELT_F(on));
QUELT_JSON_VARIANT(ClientMsg, Media, QUELT_F(action), QUELT_F(position, defaulted));
QUELT_JSON_VARIANT(ClientMsg, Record, QUELT_F(on));
QUELT_JSON_VARIANT(ClientMsg, Sharp, QUELT_F(on));
QUELT_JSON_VARIANT(ClientMsg, SelectDisplay, QUELT_F(id));
QUELT_JSON_VARIANT(ClientMsg, Clipboard, QUELT_F(text), QUELT_F(html, defaulted), QUELT_F(paste, defaulted));
QUELT_JSON_VARIANT(ClientMsg, ClipboardImage, QUELT_F(id, defaulted));
QUELT_JSON_VARIANT(ClientMsg, Audio, QUELT_F(on));
QUELT_JSON_VARIANT(ClientMsg, Video, QUELT_F(on));

std::optional<std::string> chat_line(const Chat& chat) {
  std::string_view s = text::trim(chat.text);
  if (s.empty()) return std::nullopt;
  size_t pos = 0;
  for (size_t chars = 0; chars < kChatMaxChars && pos < s.size(); ++chars) {
    // A byte that isn't UTF-8 counts as one character, as it is written as one.
    if (!text::utf8_next(s, pos)) ++pos;
  }
  return std::string(s.substr(0, pos));
}

bool stroke_fits(const Annotate& annotate) { return annotate.stroke.text().size() <= kStrokeMaxBytes; }

std::optional<std::string_view> clipboard_html(const Clipboard& clipboard) {
  if (!clipboard.html || clipboard.html->size() > kClipboardHtmlMaxBytes) return std::nullopt;
  if (text::trim(*clipboard.html).empty()) return std::nullopt;
  return std::string_view(*clipboard.html);
}

std::optional<AgentOp> agent_op(const Agent& agent) {
  if (agent.op == "pause") return AgentOp::kPause;
  if (agent.op == "resume") return AgentOp::kResume;
  if (agent.op == "stop") return AgentOp::kStop;
  if (agent.op == "allow") return AgentOp::kAllow;
  return std::nullopt;
}

std::optional<double> media_seek_position(const Media& media) {
  if (media.action != "seek" || !media.position) return std::nullopt;
  double p = *media.position;
  if (!std::isfinite(p) || p < 0) return std::nullopt;
  return p == 0 ? 0.0 : p;
}

std::optional<MediaAction> media_action(const Media& media) {
  if (media.action == "play") return MediaAction::kPlay;
  if (media.action == "pause") return MediaAction::kPause;
  if (media.action == "toggle") return MediaAction::kToggle;
  if (media.action == "next") return MediaAction::kNext;
  if (media.action == "previous") return MediaAction::kPrevious;
  if (media.action == "seek" && media_seek_position(media)) return MediaAction::kSeek;
  return std::nullopt;
}

}  // namespace quelt::messages::client
