#include "fleet/account_records.h"

#include "json/declare.h"

namespace quelt::fleet {

QUELT_JSON_RECORD(ClaimRequest, QUELT_F(key), QUELT_F(code), QUELT_F(ts), QUELT_F(name), QUELT_F(sig));
QUELT_JSON_RECORD(UnclaimRequest, QUELT_F(key), QUELT_F(ts), QUELT_F(sig));
QUELT_JSON_RECORD(ReportRequest, QUELT_F(key), QUELT_F(ts), QUELT_F(data), QUELT_F(sig));
QUELT_JSON_RECORD(AppLoginRequest, QUELT_F(code), QUELT_F(name));
QUELT_JSON_RECORD(AppTokenRequest, QUELT_F(secret));
QUELT_JSON_RECORD(LinkAnswer, QUELT_F(url), QUELT_F(expires, defaulted));
QUELT_JSON_RECORD(RemovedAnswer, QUELT_F(removed, defaulted));
QUELT_JSON_RECORD(TokenAnswer, QUELT_F(token, defaulted));
QUELT_JSON_RECORD(ComputerRow, QUELT_F(id, defaulted), QUELT_F(key, defaulted), QUELT_F(name, defaulted),
                  QUELT_F(online, defaulted));
QUELT_JSON_RECORD(ComputersAnswer, QUELT_F(computers, defaulted));
QUELT_JSON_RECORD(ErrorAnswer, QUELT_F(error, defaulted));
QUELT_JSON_RECORD(AccountFile, QUELT_F(base), QUELT_F(token));
QUELT_JSON_RECORD(EnrollmentFile, QUELT_F(pin), QUELT_F(expires));

}  // namespace quelt::fleet
