// Installing a release: the install script of the update service, run with
// `sh` only when its Ed25519 signature checks against the key this build
// carries (fixed when it is built; nothing at run time can change it).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/process.h"

namespace quelt::update {

// Whether `signature` (64 bytes, `/install.sh.sig`) signs `script` with the
// build's key; a build without a key trusts nothing.
bool update_signature_ok(std::string_view script, std::string_view signature);

// A fetched and checked install script in a fresh private folder, and the
// command that runs it there with QUELT_BASE set. The folder goes with it.
class Installer {
 public:
  Installer(std::filesystem::path folder, ProcessCommand command)
      : folder_(std::move(folder)), command_(std::move(command)) {}
  Installer(Installer&& other) noexcept;
  Installer& operator=(Installer&&) = delete;
  ~Installer();
  const ProcessCommand& command() const { return command_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  ProcessCommand command_;
};

// Fetches `/install.sh` and `/install.sh.sig` under the update base; refuses
// a script whose signature doesn't check. Blocks.
Result<Installer> update_installer_command();

// `update.log` in the host's log folder: the output of the last installation.
std::filesystem::path update_log_path();

// For a viewer, the tray and the fleet: refused by policy or install, or
// while one runs ("An update is already running."); otherwise `update.log`
// is emptied and the fetch, check and install go on in the background, the
// installer in a session of its own so that it outlives this process.
Result<void> update_start_background();

// Whether a background installation is under way.
bool update_running();

// For the command line: the installer in this console, waited for; "the
// installer failed" when it ends with another code than 0 or can't be run.
Result<void> update_run_wait();

}  // namespace quelt::update
