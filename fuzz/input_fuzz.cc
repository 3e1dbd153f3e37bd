// Feeds arbitrary bytes to the readers of what agents, local programs, the
// rendezvous service and HTTP clients send. Whatever decodes must write out
// and read back to the same value; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "form/urlencoded.h"
#include "json/record.h"
#include "messages/action.h"
#include "messages/http_api.h"
#include "messages/pipe.h"
#include "messages/query.h"
#include "messages/rendezvous.h"

namespace {

template <class T, class Read>
void round_trip(const T& value, Read read) {
  auto again = read(quelt::json::to_json(value));
  if (!again.ok() || !(*again == value)) __builtin_trap();
}

template <class T>
void body(std::string_view text) {
  auto r = quelt::json::from_json_body<T>(text);
  if (r.ok()) round_trip(*r, [](const std::string& t) { return quelt::json::from_json<T>(t); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quelt::messages;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto a = action_from_text(text)) {
    round_trip(*a, [](const std::string& t) { return action_from_text(t); });
    // The same object handed over as a parsed value reads the same.
    auto v = action_from_value(*quelt::json::Any::from_text(quelt::json::to_json(*a)));
    if (!v.ok() || !(*v == *a)) __builtin_trap();
  }
  if (auto any = quelt::json::Any::from_text(text)) (void)action_from_value(*any);

  if (pipe_line_readable(text)) {
    if (auto req = pipe_request_from_line(text)) {
      std::string line = pipe_request_line(*req);
      auto again = pipe_request_from_line(std::string_view(line).substr(0, line.size() - 1));
      if (!again.ok() || !(*again == *req)) __builtin_trap();
    } else if (req.message().rfind("bad request: ", 0) != 0) {
      __builtin_trap();
    }
  }
  (void)pipe_reply_from_line(text);

  if (auto m = from_introducer_from_json(text)) {
    round_trip(*m, [](const std::string& t) { return from_introducer_from_json(t); });
  }
  body<http::LinkReq>(text);
  body<http::Groups>(text);
  body<http::Act>(text);

  (void)quelt::form::parse_map(text);
  (void)quelt::form::from_form<query::ScimList>(text);
  (void)quelt::form::from_form<query::TestApprovals>(text);
  if (auto fwd = quelt::form::from_form<query::FwdAuth>(text)) {
    std::string target = query::forward_auth_target(fwd->to);
    if (target.rfind("/fwd/", 0) != 0 || target.find("//") != std::string::npos) __builtin_trap();
    for (unsigned char c : target) {
      if (c < 0x20 || c == 0x7F || c == '\\') __builtin_trap();
    }
  }
  (void)http::duration_parse(text);
  if (auto bytes = quelt::base64::decode_either(text)) {
    if (bytes->size() > text.size()) __builtin_trap();
  }
  return 0;
}
