#include "messages/http_api.h"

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
                  QUELT_F(ask, defaulted), QUELT_F(passkey, defaulted), QUELT_F(support, defaulted),
                  QUELT_F(app, defaulted));
QUELT_JSON_RECORD(LinkReq, QUELT_F(duration, defaulted), QUELT_F(anywhere, defaulted), QUELT_F(scope, defaulted));
QUELT_JSON_RECORD(RevokeReq, QUELT_F(id, defaulted));
QUELT_JSON_RECORD(DisconnectReq, QUELT_F(id));
QUELT_JSON_RECORD(DecideReq, QUELT_F(id), QUELT_F(allow));

Result<uint64_t> duration_parse(std::string_view text) {
  // Unicode white space around it goes, as around the API's other texts; the
  // command line's reader trims ASCII white space only.
  auto seconds = parse_duration_seconds(text::trim(text));
  if (!seconds) return make_error(std::string(kDurationError));
  return *seconds;
}

}  // namespace quelt::messages::http
