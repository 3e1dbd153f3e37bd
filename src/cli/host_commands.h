// The commands that act on the running host through its control socket
// (`viewers`, `kick`, `requests`, `chat`, `privacy`, `allow` and `deny`),
// and `status --json` from the status file. Each sends one request and
// reads one reply; none retries, waits for the host or starts it. A reply
// is read through its record, and one that doesn't fit is the command's
// error, naming the request. Output is written only once the command has
// succeeded, so a failing command leaves standard output empty.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/print.h"
#include "json/record.h"
#include "messages/pipe.h"
#include "state/status.h"

namespace quelt::cli {

// One request to the host, one reply (ipc_request in the program).
using IpcCall = std::function<Result<json::Any>(const messages::pipe::Request&)>;

Result<void> viewers_command(bool json, const IpcCall& call, const Print& print);
Result<void> kick_command(std::optional<uint64_t> id, const IpcCall& call, const Print& print);
Result<void> requests_command(bool json, const IpcCall& call, const Print& print);
Result<void> chat_command(const std::vector<std::string>& words, const IpcCall& call, const Print& print);
Result<void> privacy_command(const std::string& state, const IpcCall& call, const Print& print);
// `allow` (true) and `deny` (false): the given waiting connection, or the oldest.
Result<void> connection_decide(std::optional<uint64_t> id, bool allow, const IpcCall& call, const Print& print);

// The line of `status --json` for a status record that is fresh (none when
// there is no fresh one), with its line feed.
std::string status_json_text(const std::optional<Status>& fresh);

}  // namespace quelt::cli
