// The admin API's answers, one declared record each: the admin page reads
// these keys, so a member renamed here no longer compiles against its
// table in records.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "access/passes.h"
#include "access/records.h"
#include "admin/machines.h"
#include "json/record.h"
#include "messages/connection_entry.h"
#include "messages/pipe.h"
#include "settings/groups.h"

namespace quelt::admin {

// 400 {"error": …}
struct ErrorAnswer {
  std::string error;
};
QUELT_JSON_DECLARE(ErrorAnswer);

// PUT /admin/api/settings: the key and the value as the store now reads it.
struct SettingAnswer {
  std::string key;
  std::string value;
};
QUELT_JSON_DECLARE(SettingAnswer);

// POST /admin/api/disconnect: how many viewers were let go.
struct DisconnectAnswer {
  uint64_t disconnected = 0;
};
QUELT_JSON_DECLARE(DisconnectAnswer);

// POST /admin/api/decide: whether a waiting request took the answer.
struct DecideAnswer {
  bool ok = false;
};
QUELT_JSON_DECLARE(DecideAnswer);

// POST /admin/api/wake: the MAC address the packet went to.
struct WakeAnswer {
  std::string sent;
};
QUELT_JSON_DECLARE(WakeAnswer);

// POST /admin/api/link
struct LinkAnswer {
  std::string url;
  std::string qr;  // one-line SVG, "" when the code couldn't be made
  Scope scope;
  std::string summary;
};
QUELT_JSON_DECLARE(LinkAnswer);

// POST /admin/api/revoke: how many passes went.
struct RevokeAnswer {
  uint64_t revoked = 0;
};
QUELT_JSON_DECLARE(RevokeAnswer);

struct PendingRow {
  uint64_t id = 0;
  std::string who;
  uint64_t since = 0;  // seconds since 1970
};
QUELT_JSON_DECLARE(PendingRow);

struct LogRow {
  messages::Entry entry;
  std::string describe;
};
QUELT_JSON_DECLARE(LogRow);

struct SettingRow {
  std::string key;
  std::string value;  // "" when it can't be read
  std::string help;
};
QUELT_JSON_DECLARE(SettingRow);

// GET /admin/api/state
struct StateAnswer {
  std::vector<messages::pipe::ViewerEntry> viewers;
  std::vector<PendingRow> pending;
  std::vector<PassSummary> passes;
  std::vector<LogRow> log;  // newest first
  std::vector<SettingRow> settings;
  std::vector<MachineGroup> groups;
  std::string version;
  std::string name;
  bool remote = false;
  bool on_tailnet = false;
};
QUELT_JSON_DECLARE(StateAnswer);

// GET /admin/api/machines
struct MachinesAnswer {
  std::vector<MachineRow> machines;
  std::vector<MachineGroup> groups;
};
QUELT_JSON_DECLARE(MachinesAnswer);

}  // namespace quelt::admin
