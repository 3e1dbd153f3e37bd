#include "messages/http_api.h"

#include <limits>

#include "base/text.h"
#include "json/declare.h"

namespace quelt::messages::http {

QUELT_JSON_RECORD(SignIn, QF(user), QF(password));
QUELT_JSON_RECORD(Act, QF(key), QF(what), QF(id), QF(yes));
QUELT_JSON_RECORD(Group, QF(name), QF(machines, defaulted));
QUELT_JSON_RECORD(Groups, QF(groups, defaulted));
QUELT_JSON_RECORD(WakeReq, QF(target));
QUELT_JSON_RECORD(SettingReq, QF(key), QF(value));
QUELT_JSON_RECORD(Scope, QF(view_only, defaulted), QF(files, defaulted), QF(clipboard, defaulted),
                  QF(ask, defaulted), QF(passkey, defaulted), QF(support, defaulted), QF(app, defaulted));
QUELT_JSON_RECORD(LinkReq, QF(duration, defaulted), QF(anywhere, defaulted), QF(scope, defaulted));
QUELT_JSON_RECORD(RevokeReq, QF(id, defaulted));
QUELT_JSON_RECORD(DisconnectReq, QF(id));
QUELT_JSON_RECORD(DecideReq, QF(id), QF(allow));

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
  if (digits == 0) return make_error(std::string(kDurationError));
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t n = 0;
  for (size_t i = 0; i < digits; ++i) {
    auto d = static_cast<uint64_t>(t[i] - '0');
    if (n > (kMax - d) / 10) return make_error(std::string(kDurationError));
    n = n * 10 + d;
  }
  if (n > kMax / scale) return make_error(std::string(kDurationError));
  return n * scale;
}

}  // namespace quelt::messages::http
