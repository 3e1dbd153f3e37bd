// Feeds arbitrary bytes to the JSON message readers. Whatever decodes must
// write out and read back to the same value; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chats/claude_output.h"
#include "json/record.h"
#include "messages/client_msg.h"
#include "messages/connection_entry.h"
#include "messages/control_frame.h"
#include "messages/rich_clip.h"
#include "messages/server_msg.h"
#include "messages/stream_header.h"

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto r = quelt::json::from_json<T>(text);
  if (!r.ok()) return;
  auto again = quelt::json::from_json<T>(quelt::json::to_json(*r));
  if (!again.ok() || !(*again == *r)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto m = quelt::messages::client_msg_from_json(text)) {
    auto again = quelt::messages::client_msg_from_json(quelt::json::to_json(*m));
    if (!again.ok() || !(*again == *m)) __builtin_trap();
  }
  // A host message may hold an f32 that overflows to infinity and is then
  // written as null, so only writing is checked there.
  if (auto s = quelt::messages::server_msg_from_json(text)) (void)quelt::json::to_json(*s);
  round_trip<quelt::messages::Header>(text);
  round_trip<quelt::messages::FileHeader>(text);
  round_trip<quelt::messages::RichClip>(text);
  round_trip<quelt::messages::Entry>(text);
  if (auto any = quelt::json::Any::from_text(text)) {
    auto again = quelt::json::Any::from_text(any->text());
    if (!again.ok() || again->text() != any->text()) __builtin_trap();
  }
  // The coding agent's usage answer, read as the chats read it.
  const auto usage = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!usage.is_discarded()) (void)quelt::chats::chat_limits_collect(usage);
  quelt::messages::ControlFrameDecoder decoder;
  decoder.feed(text);
  for (int i = 0; i < 64; ++i) {
    auto next = decoder.next();
    if (!next.ok() || !*next) break;
    (void)quelt::messages::client_msg_from_json(**next);
  }
  return 0;
}
