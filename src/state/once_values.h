// Values made once per process by their first caller and shared by every
// thread afterwards. Callers that arrive while one is being made wait for
// it; a failure stays the value until the process ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/lock_file.h"
#include "base/result.h"
#include "state/host_key.h"

namespace quelt {

// The key of `direct-key.pk8`, or none after a warning in the log.
const std::optional<HostKey>& direct_key();

// This computer's nearby id (16 lower-case hex characters) from the host
// key, or none when the host key cannot be had.
const std::optional<std::string>& nearby_id();
std::string nearby_id_for(const HostKey& host_key);
// The same for a key already in its public base64url text (as the account
// lists it).
std::string nearby_id_for_key(std::string_view public_b64url);

// The first time anyone asked; taken as the process's start.
std::chrono::steady_clock::time_point process_start();

// 22 random base64url characters that prove a local session comes from this
// process's remote bridge.
const std::string& bridge_key();

// This process's `support-<pid>.lock` in the configuration folder, locked
// for the life of the process, or the error.
const Result<LockFile>& support_lock();

// The name people gave this computer (the pretty host name), else
// "This computer".
const std::string& computer_label();
std::string computer_label_from_program();

// computer_label, " · ", the operating system's version text.
const std::string& home_machine_line();
// The same without waiting: none until home_machine_line has been worked
// out (the program that names the computer may wait on the system's bus).
std::optional<std::string> home_machine_line_if_known();
// The line with "This computer" for the name, as it reads before the name
// is known.
std::string home_machine_line_unnamed();

// Threads for the software encoder: the processors, from 1 to 8.
unsigned soft_encoder_threads();

// Where the coding-agent command line was found; empty until its finder
// fills it in.
struct AgentCliCache {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;
};
AgentCliCache& agent_cli_cache();

}  // namespace quelt
