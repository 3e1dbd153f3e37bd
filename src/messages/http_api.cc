#include "messages/http_api.h"

#include <limits>

#include "base/number.h"
#include "base/text.h"
#include "json/declare.h"

namespace quelt::messages::http {

QUELT_JSON_RECORD(SignIn, QUELT_F(user), QUELT_F(password));
QUELT_JSON_RECORD(Act, QUELT_F(key), QUELT_F(what), QUELT_F(id), QUELT_F(yes));
QUELT_JSON_RECORD(Group, QUELT_F(name), QUELT_F(machines, defaulted));
QUELT_JSON_RECORD(Groups, QUELT_F(groups, defaulted));
QUELT_JSON_RECORD(WakeReq, QUELT_F(target));
QUELT_JSON_RECORD(SettingReq, QUELT_F(key), QUELT_F(value));
QUELT_JSON_RECORD(Scope, QUELT_F(view_only, defaulted), QUELT_F(files, defaulted), QUELT_F(clipboard, defaulted),
                  QUELT_F(ask, defaulted), QUELT_F(passkey, defaulted), QUELT_F(support, defaulted), QUELT_F(app, defaulted));
QUELT_JSON_RECORD(LinkReq, QUELT_F(duration, defaulted), QUELT_F(anywhere, defaulted), QUELT_F(scope, defaulted));
QUELT_JSON_RECORD(RevokeReq, QUELT_F(id, defaulted));
QUELT_JSON_RECORD(DisconnectReq, QUELT_F(id));
QUELT_JSON_RECORD(DecideReq, QUELT_F(id), QUELT_F(allow));

Result<uint64_t> duration_parse(std::string_view text) {
  std::string_view t = text::trim(text);
  size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  std::string_view unit = t.substr(digits);
  uint64_t scale;
  if (unit.empty() || unit == "s") {
    scale = 1;
  } else if (unit == "m") {
    scale = 60;
  } else if (unit == "h") {
    scale = 3600;
  } else if (unit == "d") {
    scale = 86400;
  } else if (unit == "w") {
    scale = 604800;
  } else {
    return make_error(std::string(kDurationError));
  }
  auto n = parse_decimal<uint64_t>(t.substr(0, digits), false);
  if (!n || *n > std::numeric_limits<uint64_t>::max() / scale) return make_error(std::string(kDurationError));
  return *n * scale;
}

}  // namespace quelt::messages::http
