// Installing a release: the install script of the update service, run with
// `sh` only when the release manifest's Ed25519 signature checks against the
// key this build carries (fixed when it is built; nothing at run time can
// change it), the manifest is current and newer, and names the script's
// digest.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/process.h"

namespace quelt::update {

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

// Fetches `/manifest.json` and its signature under the update base, checks
// them (`manifest_check`: a newer release, or the one `wanted` names), then
// `/install.sh` against the manifest's digest; nothing is run. Blocks.
Result<Installer> update_installer_command(const std::optional<std::string>& wanted = std::nullopt);

// `update.log` in the host's log folder: the output of the last installation.
std::filesystem::path update_log_path();

// For a viewer, the tray and the fleet: refused by policy or install, or
// while one runs ("An update is already running."); otherwise `update.log`
// is emptied and the fetch, check and install go on in the background, the
// installer in a session of its own so that it outlives this process.
Result<void> update_start_background();

// Whether a background installation is under way.
bool update_running();

// For the desktop app: refused and guarded as the background installation;
// `update.log` emptied, the installer's output written to it, waited for;
// "the update didn't finish; see update.log in Quelt's logs" when it ends
// with another code than 0. A refused manifest or script is the error (and
// the log's line), and nothing runs.
Result<void> update_run_logged();

// For the command line: the installer in this console, waited for; "the
// installer failed" when it ends with another code than 0 or can't be run.
// `version` names the release wanted, which may then be older than this one.
Result<void> update_run_wait(const std::optional<std::string>& version = std::nullopt);

}  // namespace quelt::update
