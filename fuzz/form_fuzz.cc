// Feeds arbitrary bytes to the form reader (query strings and form bodies
// from any HTTP client). The pairs read write back, through the form writer
// the sign-in uses, to the same pairs; a record read writes back to the same
// record; the map keeps each key's last value; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "form/urlencoded.h"
#include "json/declare.h"
#include "signin/oidc_jwt.h"

namespace quelt::form {
namespace {

struct Probe {
  std::string t;
  std::optional<std::string> to;
  std::optional<uint64_t> id;
  std::optional<uint32_t> frames;
  std::optional<bool> on;
  std::optional<int32_t> delta;
  bool flag = false;
  bool operator==(const Probe&) const = default;
};
QUELT_JSON_RECORD(Probe, QUELT_F(t), QUELT_F(to), QUELT_F(id), QUELT_F(frames), QUELT_F(on), QUELT_F(delta),
                  QUELT_F(flag, defaulted));

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string probe_form(const Probe& p) {
  std::vector<std::pair<std::string, std::string>> fields{{"t", p.t}};
  if (p.to) fields.emplace_back("to", *p.to);
  if (p.id) fields.emplace_back("id", std::to_string(*p.id));
  if (p.frames) fields.emplace_back("frames", std::to_string(*p.frames));
  if (p.on) fields.emplace_back("on", *p.on ? "true" : "false");
  if (p.delta) fields.emplace_back("delta", std::to_string(*p.delta));
  if (p.flag) fields.emplace_back("flag", "true");
  return signin::form_encode(fields);
}

}  // namespace
}  // namespace quelt::form

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quelt;
  using namespace quelt::form;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto pairs = parse_pairs(text);
  for (const auto& [k, v] : pairs) check(text::utf8_valid(k) && text::utf8_valid(v));
  check(parse_pairs(signin::form_encode(pairs)) == pairs);

  const auto map = parse_map(text);
  for (const auto& [k, v] : pairs) check(map.count(k) == 1);
  if (!pairs.empty()) check(map.at(pairs.back().first) == pairs.back().second);

  if (auto probe = from_form<Probe>(text)) {
    auto again = from_form<Probe>(probe_form(*probe));
    check(again.ok() && *again == *probe);
  }
  return 0;
}
