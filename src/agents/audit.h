// The agent audit log `agent-audit.jsonl`: one compact JSON line per grant
// event or gated agent call, each carrying the SHA-256 of its own text
// (without `hash`) over the hash of the line before, so a changed or
// removed line breaks the chain. Past 8 MiB the log becomes
// `agent-audit.1.jsonl` and the chain runs on through a rotation line.
//
// The chain is unkeyed and any first `prev` is accepted: it shows a line
// changed or removed inside the chain, not a whole file rewritten or its
// front cut off.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/records.h"
#include "base/result.h"
#include "json/record.h"

namespace quelt {

// One line of the log, members in file order (`hash` is added after them).
struct AuditEntry {
  uint64_t at = 0;
  std::string grant;  // the grant's id
  std::string agent;  // its domain
  std::string name;   // its client name
  std::string action;
  std::string detail;
  std::optional<std::string> app;  // written as null when none
  bool ok = false;
  std::string prev;
};
QUELT_JSON_DECLARE(AuditEntry);

inline constexpr uint64_t kAuditRotateBytes = 8388608;
inline constexpr uint64_t kAuditChainWindow = 16384;

std::filesystem::path agent_audit_path();          // agent-audit.jsonl
std::filesystem::path agent_audit_rotated_path();  // agent-audit.1.jsonl

// Appends one line for the grant (its id, domain and client name). A
// failure is logged as "agents: audit log: …" and returned: a change of the
// grants stops when its line can't be written. The whole append is one
// critical section for the threads of this process and, through a lock file
// beside the log, for other processes; readers take no lock.
Result<void> agent_audit_append(const oauth::Grant& grant, std::string_view action, std::string_view detail,
                                const std::optional<std::string>& app, bool ok);

// The hash that the next line's `prev` names: the `hash` of the last
// complete line within the last 16 KiB of the open log of `size` bytes;
// "" when there is none (the chain starts afresh).
std::string audit_last_hash(int fd, uint64_t size);

// The last `n` entries of the current log (rotation lines left out), oldest
// first, read from its last n KiB only; lines that are not JSON are dropped.
// Empty when the log is missing or unreadable.
std::vector<json::Any> agent_audit_tail(size_t n);

// Checks the chain over `agent-audit.1.jsonl` then `agent-audit.jsonl`: the
// number of entries, or "line N doesn't follow the one before", "line N was
// changed", or "line N: <parse error>". A line cut short by a crash (the
// last one, or one the next writer followed with a fresh chain) is named in
// `cut` and the chain that starts after it is checked.
struct AuditVerified {
  size_t entries = 0;
  std::vector<size_t> cut;  // line numbers, from 1
};
Result<AuditVerified> agent_audit_verify();

// "59s", "59m", "23h", "1d": a short age, rounded down.
std::string age_short_text(uint64_t secs);

}  // namespace quelt
