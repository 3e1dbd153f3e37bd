// Feeds the terminal and chat families nested in viewer messages: the input
// is read as the rest of a `term` or `chats` object (first byte choosing)
// and as a whole message. What decodes must write out and read back to the
// same value; terminal input that decodes as base64 has that one spelling;
// the host's nested events must read back as written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "json/record.h"
#include "messages/client_msg.h"
#include "messages/server_msg.h"

namespace {

using quelt::messages::ClientMsg;

void check(std::string_view text) {
  auto m = quelt::messages::client_msg_from_json(text);
  if (!m.ok()) return;
  std::string written = quelt::json::to_json(*m);
  auto again = quelt::messages::client_msg_from_json(written);
  if (!again.ok() || !(*again == *m)) __builtin_trap();
  if (const auto* term = std::get_if<quelt::messages::ClientTerm>(&*m)) {
    if (const auto* input = std::get_if<quelt::messages::term::Input>(term)) {
      auto bytes = quelt::messages::term_input_bytes(*input);
      if (bytes.ok() && quelt::base64::encode(*bytes) != input->data) __builtin_trap();
      // Echo the bytes back as the console would, and read the events again.
      auto events = quelt::messages::term_output_events(bytes.ok() ? *bytes : input->data, 1);
      for (const auto& e : events) {
        quelt::messages::ServerMsg s = e;
        auto back = quelt::messages::server_msg_from_json(quelt::messages::server_msg_json(s));
        if (!back.ok() || !(*back == s)) __builtin_trap();
      }
    }
  }
  if (const auto* chat = std::get_if<quelt::messages::ClientChat>(&*m)) {
    // A chat request's keys, carried through as an event, come back unchanged.
    auto any = quelt::json::Any::from_text(written);
    if (!any.ok()) __builtin_trap();
    quelt::messages::ServerMsg s =
        quelt::messages::ServerChat{quelt::messages::server_chat::Event{static_cast<uint64_t>(chat->index()), *any}};
    auto back = quelt::messages::server_msg_from_json(quelt::messages::server_msg_json(s));
    if (!back.ok() || !(*back == s)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  if (size == 0) return 0;
  std::string nested = (data[0] & 1) ? R"({"t":"chats",)" : R"({"t":"term",)";
  nested.append(text.substr(1));
  check(nested);
  return 0;
}
