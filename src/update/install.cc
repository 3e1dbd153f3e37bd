#include "update/install.h"
#include "base/thread_name.h"

#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "paths/paths.h"
#include "platform/http_client.h"
#include "update/check.h"
#include "update/manifest.h"

namespace quelt::update {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> running{false};

Result<fs::path> fresh_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "quelt-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return make_error(fs_error("can't make a folder in", base, errno));
  return fs::path(pattern);
}

Result<std::string> fetch(const std::string& url, const fs::path& to) {
  HttpRequest get;
  get.url = url;
  get.timeout = std::chrono::seconds(120);
  get.max_body = size_t{16} << 20;
  auto answer = http_client().send(get);
  if (!answer) return make_error("couldn't fetch " + url + ": " + answer.message());
  if (answer->status < 200 || answer->status > 299) {
    return make_error("couldn't fetch " + url + ": HTTP " + std::to_string(answer->status));
  }
  if (auto written = write_file_replace(to, answer->body); !written) {
    return make_error("couldn't fetch " + url + ": " + written.message());
  }
  return std::move(answer->body);
}

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

void append_log(const fs::path& log, std::string_view line) {
  auto read = read_file(log);
  (void)write_file_replace(log, (read.bytes ? *read.bytes : std::string()) + std::string(line) + "\n");
}

// The installer with its output appended to `log`.
ProcessCommand logged_to(ProcessCommand c, const fs::path& log) {
  std::vector<std::string> args = {"-c", "exec \"$@\" >>\"$0\" 2>&1", log.string(), c.program};
  args.insert(args.end(), c.args.begin(), c.args.end());
  c.program = "sh";
  c.args = std::move(args);
  return c;
}

// Emptied, its folder made when missing.
Result<void> log_start(const fs::path& log) {
  (void)create_dirs(log.parent_path());
  return write_file_replace(log, "");
}

void install_in_background(const fs::path& log) {
  set_thread_name("quelt-update");
  auto installer = update_installer_command();
  if (!installer) {
    spdlog::warn("self-update: {}", log_escape(installer.message()));
    append_log(log, installer.message());
    return;
  }
  // `setsid --wait` gives the installer a session of its own and hands back
  // its exit code.
  ProcessCommand c = logged_to(installer->command(), log);
  c.args.insert(c.args.begin(), {"--wait", c.program});
  c.program = "setsid";
  auto child = process_start(c, {ChildStdio::kNull, ChildStdio::kNull, ChildStdio::kNull});
  if (!child) {
    spdlog::warn("self-update: {}", log_escape(child.message()));
    append_log(log, child.message());
    return;
  }
  child->wait();
}

}  // namespace

Installer::Installer(Installer&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), command_(std::move(other.command_)) {}

Installer::~Installer() {
  if (!folder_.empty()) remove_folder(folder_);
}

Result<Installer> update_installer_command(const std::optional<std::string>& wanted) {
  auto base = update_base_checked();
  if (!base) return base.error();
  auto folder = fresh_folder();
  if (!folder) return folder.error();
  const fs::path script_path = *folder / "install.sh";
  ProcessCommand run;
  run.program = "sh";
  run.args = {script_path.string()};
  run.cwd = *folder;
  run.env = {{"QUELT_BASE", *base}};
  Installer installer(*folder, std::move(run));
  // The manifest first: which release this is, before its script is fetched.
  auto bytes = fetch(*base + "/manifest.json", *folder / "manifest.json");
  if (!bytes) return bytes.error();
  auto signature = fetch(*base + "/manifest.json.sig", *folder / "manifest.json.sig");
  if (!signature) return signature.error();
  auto manifest = manifest_check(*bytes, *signature, static_cast<int64_t>(unix_time_s()), wanted);
  if (!manifest) return manifest.error();
  auto script = fetch(*base + "/install.sh", script_path);
  if (!script) return script.error();
  if (auto same = manifest_script_check(*manifest, *script); !same) return same.error();
  return installer;
}

fs::path update_log_path() { return host_log_dir() / "update.log"; }

bool update_running() { return running.load(); }

Result<void> update_start_background() {
  if (auto refused = update_refusal()) return make_error(*refused);
  if (running.exchange(true)) return make_error("An update is already running.");
  const fs::path log = update_log_path();
  if (auto emptied = log_start(log); !emptied) {
    running = false;
    return emptied.error();
  }
  spdlog::info("self-update started; log: {}", log_escape(log.string()));
  try {
    // Detached: the installer replaces and restarts this host, so the host's
    // stop must not wait for it; it owns its log and ends by itself.
    std::thread([log] {
      install_in_background(log);
      running = false;
    }).detach();
  } catch (const std::system_error& e) {
    running = false;
    return make_error(std::string("can't start the update: ") + e.what());
  }
  return {};
}

Result<void> update_run_logged() {
  if (auto refused = update_refusal()) return make_error(*refused);
  if (running.exchange(true)) return make_error("An update is already running.");
  struct Clear {
    ~Clear() { running = false; }
  } clear;
  const fs::path log = update_log_path();
  if (auto emptied = log_start(log); !emptied) return emptied.error();
  auto installer = update_installer_command();
  if (!installer) {
    append_log(log, installer.message());
    return installer.error();
  }
  auto child =
      process_start(logged_to(installer->command(), log), {ChildStdio::kNull, ChildStdio::kNull, ChildStdio::kNull});
  if (!child) return child.error();
  child->wait();
  if (child->exit_code() != 0) return make_error("the update didn't finish; see update.log in Quelt's logs");
  return {};
}

Result<void> update_run_wait(const std::optional<std::string>& version) {
  if (auto refused = update_refusal()) return make_error(*refused);
  auto installer = update_installer_command(version);
  if (!installer) return make_error("the installer failed: " + installer.message());
  auto child = process_start(installer->command(), {ChildStdio::kInherit, ChildStdio::kInherit, ChildStdio::kInherit});
  if (!child) return child.error();
  child->wait();
  if (child->exit_code() != 0) return make_error("the installer failed");
  return {};
}

}  // namespace quelt::update
