// The app's requests on the local control socket: one request each through
// ipc_request, and the text a person reads from the reply. Every failure
// of ipc_request (a host that isn't running included) comes back as it is;
// a reply that doesn't fit its record is a failure naming the request.
// Blocking; the pages run these as background jobs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ipc/client.h"

namespace quelt::app {

// "Sent to <n> viewer(s)."; a message of only white space is refused before
// anything is sent.
Result<std::string> ipc_send_chat(std::string_view message, const ipc::IpcClientOptions& options = {});

// One viewer, or everyone without an id.
Result<std::string> ipc_disconnect(std::optional<uint64_t> id, const ipc::IpcClientOptions& options = {});

// Only a reply whose `ok` is true counts as decided.
Result<std::string> ipc_decide_request(uint64_t id, bool allow, const ipc::IpcClientOptions& options = {});

Result<std::string> ipc_privacy_screen(bool on, const ipc::IpcClientOptions& options = {});

// `op`: "pause", "resume", "stop" or "allow".
Result<std::string> ipc_agent_control(std::string_view op, const ipc::IpcClientOptions& options = {});

// A blank note goes as null. The result text is empty.
Result<std::string> ipc_agent_answer(uint64_t id, bool ok, std::string_view note,
                                     const ipc::IpcClientOptions& options = {});

}  // namespace quelt::app
