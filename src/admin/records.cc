#include "admin/records.h"

#include "json/declare.h"

namespace quelt::admin {

QUELT_JSON_RECORD(ErrorAnswer, QUELT_F(error));
QUELT_JSON_RECORD(SettingAnswer, QUELT_F(key), QUELT_F(value));
QUELT_JSON_RECORD(DisconnectAnswer, QUELT_F(disconnected));
QUELT_JSON_RECORD(DecideAnswer, QUELT_F(ok));
QUELT_JSON_RECORD(WakeAnswer, QUELT_F(sent));
QUELT_JSON_RECORD(LinkAnswer, QUELT_F(url), QUELT_F(qr), QUELT_F(scope), QUELT_F(summary));
QUELT_JSON_RECORD(RevokeAnswer, QUELT_F(revoked));
QUELT_JSON_RECORD(PendingRow, QUELT_F(id), QUELT_F(who), QUELT_F(since));
QUELT_JSON_RECORD(LogRow, QUELT_F(entry), QUELT_F(describe));
QUELT_JSON_RECORD(SettingRow, QUELT_F(key), QUELT_F(value), QUELT_F(help));
QUELT_JSON_RECORD(StateAnswer, QUELT_F(viewers), QUELT_F(pending), QUELT_F(passes), QUELT_F(log), QUELT_F(settings),
                  QUELT_F(groups), QUELT_F(version), QUELT_F(name), QUELT_F(remote), QUELT_F(on_tailnet));
QUELT_JSON_RECORD(MachinesAnswer, QUELT_F(machines), QUELT_F(groups));

}  // namespace quelt::admin
