#include "update/install.h"

#include <openssl/evp.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text.h"
#include "paths/paths.h"
#include "update/check.h"

#ifndef QUELT_UPDATE_KEY
#define QUELT_UPDATE_KEY ""
#endif

namespace quelt::update {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> running{false};

std::optional<std::string> build_key() {
  constexpr std::string_view hex = QUELT_UPDATE_KEY;
  if (hex.size() != 64) return std::nullopt;
  std::string key;
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key.push_back(static_cast<char>(hi * 16 + lo));
  }
  return key;
}

Result<fs::path> fresh_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "quelt-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return make_error(fs_error("can't make a folder in", base, errno));
  return fs::path(pattern);
}

Result<std::string> fetch(const std::string& url, const fs::path& to) {
  ProcessCommand curl;
  curl.program = "curl";
  curl.args = {"-fsS", "--max-time", "120", "--max-filesize", "16777216", "-o", to.string(), "--url", url};
  curl.timeout = std::chrono::seconds(130);
  auto ran = process_run(curl);
  if (!ran) return ran.error();
  if (!ran->success()) return make_error("couldn't fetch " + url + ": " + std::string(text::trim(ran->err)));
  auto read = read_file(to);
  if (!read.bytes) return make_error("couldn't fetch " + url + ": " + read.failure.message);
  return std::move(*read.bytes);
}

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

void append_log(const fs::path& log, std::string_view line) {
  auto read = read_file(log);
  (void)write_file_replace(log, (read.bytes ? *read.bytes : std::string()) + std::string(line) + "\n");
}

void install_in_background(const fs::path& log) {
  auto installer = update_installer_command();
  if (!installer) {
    spdlog::warn("self-update: {}", log_escape(installer.message()));
    append_log(log, installer.message());
    return;
  }
  // The installer's output goes to update.log; `setsid --wait` gives it a
  // session of its own and hands back its exit code.
  ProcessCommand c = installer->command();
  std::vector<std::string> args = {"--wait", "sh", "-c", "exec \"$@\" >>\"$0\" 2>&1", log.string(), c.program};
  args.insert(args.end(), c.args.begin(), c.args.end());
  c.program = "setsid";
  c.args = std::move(args);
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

bool update_signature_ok(std::string_view script, std::string_view signature) {
  const auto key = build_key();
  if (!key || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                                  key->size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(script.data()), script.size()) == 1;
}

Result<Installer> update_installer_command() {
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
  auto script = fetch(*base + "/install.sh", script_path);
  if (!script) return script.error();
  auto signature = fetch(*base + "/install.sh.sig", *folder / "install.sh.sig");
  if (!signature) return signature.error();
  if (!update_signature_ok(*script, *signature)) return make_error("the install script's signature doesn't check");
  return installer;
}

fs::path update_log_path() { return host_log_dir() / "update.log"; }

bool update_running() { return running.load(); }

Result<void> update_start_background() {
  if (auto refused = update_refusal()) return make_error(*refused);
  if (running.exchange(true)) return make_error("An update is already running.");
  const fs::path log = update_log_path();
  (void)create_dirs(log.parent_path());
  if (auto emptied = write_file_replace(log, ""); !emptied) {
    running = false;
    return emptied.error();
  }
  spdlog::info("self-update started; log: {}", log_escape(log.string()));
  try {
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

Result<void> update_run_wait() {
  if (auto refused = update_refusal()) return make_error(*refused);
  auto installer = update_installer_command();
  if (!installer) return make_error("the installer failed: " + installer.message());
  auto child = process_start(installer->command(), {ChildStdio::kInherit, ChildStdio::kInherit, ChildStdio::kInherit});
  if (!child) return child.error();
  child->wait();
  if (child->exit_code() != 0) return make_error("the installer failed");
  return {};
}

}  // namespace quelt::update
