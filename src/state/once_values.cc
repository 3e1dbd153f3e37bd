#include "state/once_values.h"

#include <unistd.h>

#include <openssl/sha.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/base64.h"
#include "base/text.h"
#include "paths/paths.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "secrets/random.h"

namespace quelt {

const std::optional<HostKey>& direct_key() {
  static const std::optional<HostKey> key = []() -> std::optional<HostKey> {
    auto loaded = host_key_load_or_create("direct-key.pk8");
    if (!loaded) {
      spdlog::warn("nearby: no key to prove this computer by: {}", loaded.message());
      return std::nullopt;
    }
    return std::move(*loaded);
  }();
  return key;
}

std::string nearby_id_for(const HostKey& host_key) { return nearby_id_for_key(host_key.public_b64url()); }

std::string nearby_id_for_key(std::string_view public_b64url) {
  std::string input = "quelt-nearby-v1\n" + std::string(public_b64url);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return text::hex_encode(digest, 8);
}

const std::optional<std::string>& nearby_id() {
  static const std::optional<std::string> id = []() -> std::optional<std::string> {
    auto key = host_key_load_or_create("host-key.pk8");
    if (!key) return std::nullopt;
    return nearby_id_for(*key);
  }();
  return id;
}

std::chrono::steady_clock::time_point process_start() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

const std::string& bridge_key() {
  static const std::string key = [] {
    unsigned char bytes[16];
    if (!fill_random(bytes)) {
      // Without randomness nothing here can be trusted to prove anything.
      spdlog::critical("no system randomness");
      std::abort();
    }
    return base64::encode_url(bytes);
  }();
  return key;
}

const Result<LockFile>& support_lock() {
  // Held to the very end and never destroyed: the lock's own bookkeeping is
  // per thread and is gone before static objects are.
  static const auto* lock =
      new Result<LockFile>(LockFile::acquire(config_dir() / ("support-" + std::to_string(::getpid()) + ".lock")));
  return *lock;
}

namespace {
constexpr const char* kUnnamed = "This computer";
constexpr const char* kBetween = " \u00B7 ";
// Set once home_machine_line's value is made, for the look that can't wait.
std::atomic<const std::string*> g_machine_line{nullptr};

// The operating system's version text, read once for both forms of the line.
const std::string& os_text() {
  static const std::string text = windows_version();
  return text;
}
}  // namespace

std::string computer_label_from_program() {
  ProcessCommand c;
  c.program = "hostnamectl";
  c.args = {"--pretty"};
  c.timeout = std::chrono::seconds(10);
  auto r = process_run(c);
  if (!r) return kUnnamed;
  // The output counts whatever the exit status; invalid bytes become U+FFFD.
  std::string clean;
  size_t pos = 0;
  while (pos < r->out.size()) {
    size_t before = pos;
    if (auto c32 = text::utf8_next(r->out, pos)) {
      text::utf8_append(clean, *c32);
    } else {
      pos = before + 1;
      text::utf8_append(clean, 0xFFFD);
    }
  }
  std::string label(text::trim(clean));
  return label.empty() ? kUnnamed : label;
}

const std::string& computer_label() {
  static const std::string label = computer_label_from_program();
  return label;
}

const std::string& home_machine_line() {
  static const std::string line = computer_label() + kBetween + os_text();
  g_machine_line.store(&line, std::memory_order_release);
  return line;
}

std::optional<std::string> home_machine_line_if_known() {
  const std::string* line = g_machine_line.load(std::memory_order_acquire);
  if (line == nullptr) return std::nullopt;
  return *line;
}

std::string home_machine_line_unnamed() { return kUnnamed + std::string(kBetween) + os_text(); }

unsigned soft_encoder_threads() {
  static const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  return threads;
}

AgentCliCache& agent_cli_cache() {
  static AgentCliCache cache;
  return cache;
}

}  // namespace quelt
