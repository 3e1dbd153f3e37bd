#include "viewer/protect.h"

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "base/lock_file.h"
#include "base/thread_name.h"
#include "paths/paths.h"
#include "platform/keyring.h"

namespace quelt::viewer {
namespace {

constexpr const char* kApplication = "quelt-viewer";

// The key and where its asking stands; the asking runs on a thread of its
// own, which a keyring's prompt may hold for ever.
struct DataKey {
  std::mutex mu;
  std::condition_variable answered;
  bool asked = false;
  bool done = false;
  bool waited = false;  // kKeyringWait passed once: later calls don't wait again
  std::optional<SealKey> key;
  std::string missing;  // why the keyring gave none, once it answered
  std::vector<std::function<void()>> when_ready;
};

DataKey& data_key() {
  static DataKey* k = new DataKey;  // outlives every thread that may still read it
  return *k;
}

// The key's bytes from the keyring (made and kept there the first time),
// or why there are none.
Result<std::array<unsigned char, SealKey::kSize>> ask_keyring() {
  const auto folder = config_dir();
  auto fresh = SealKey::random();
  if (!fresh) {
    spdlog::warn("viewer secrets are kept for this session only: {}", fresh.message());
    return fresh.error();
  }
  // Two viewers starting together must not each keep a key of their own.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto lock = LockFile::acquire(lock_path_for(folder / "viewer-key"));
  std::array<unsigned char, SealKey::kSize> raw{};
  auto r = keyring_key(kApplication, folder.string(), fresh->bytes(), raw);
  if (!r) {
    spdlog::warn("viewer secrets are kept for this session only: {}", r.message());
    return r.error();
  }
  return raw;
}

void start_asking(DataKey& k) {
  {
    std::lock_guard lock(k.mu);
    // A locked keyring is asked again at the next connection (never
    // unlocked by us): once the person unlocks it, the key comes.
    const bool locked = k.done && !k.key && k.missing == kKeyringLocked;
    if (k.asked && !locked) return;
    k.asked = true;
    k.done = false;
  }
  // Detached: a prompt nobody answers keeps it; the process's end ends it.
  std::thread([&k] {
    set_thread_name("quelt-keyring");
    auto raw = ask_keyring();
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard lock(k.mu);
      if (raw) {
        k.key.emplace(std::span<const unsigned char, SealKey::kSize>(*raw));
        clear_bytes(raw->data(), raw->size());
      } else {
        k.missing = raw.message();
      }
      k.done = true;
      if (k.key) ready = std::move(k.when_ready);
      k.when_ready.clear();
    }
    k.answered.notify_all();
    for (auto& fn : ready) fn();
  }).detach();
}

// The key once the keyring answered with one, waiting up to kKeyringWait
// for its first answer, once per process; null without one.
const SealKey* key() {
  DataKey& k = data_key();
  start_asking(k);
  std::unique_lock lock(k.mu);
  if (!k.waited) {
    k.answered.wait_for(lock, kKeyringWait, [&] { return k.done; });
    k.waited = true;
  }
  return k.key ? &*k.key : nullptr;
}

}  // namespace

void viewer_data_key_load() { start_asking(data_key()); }

void viewer_data_key_when_ready(std::function<void()> ready) {
  DataKey& k = data_key();
  {
    std::lock_guard lock(k.mu);
    // Kept while there is no key: a locked keyring may give one later.
    if (!k.key) {
      k.when_ready.push_back(std::move(ready));
      return;
    }
  }
  ready();
}

void viewer_data_key_unlock(std::function<void(std::string missing)> done) {
  std::thread([done = std::move(done)] {
    set_thread_name("quelt-keyring");
    auto unlocked = keyring_unlock();
    if (!unlocked) {
      spdlog::warn("the keyring wasn't unlocked: {}", unlocked.message());
      done(unlocked.message());
      return;
    }
    // Asked again as after a locked answer, and waited for.
    DataKey& k = data_key();
    start_asking(k);
    {
      std::unique_lock lock(k.mu);
      k.answered.wait(lock, [&] { return k.done; });
    }
    done(viewer_data_key_missing());
  }).detach();
}

std::string viewer_data_key_missing() {
  DataKey& k = data_key();
  std::lock_guard lock(k.mu);
  if (k.key) return {};
  return k.done || !k.missing.empty() ? k.missing : "the keyring didn't answer";
}

bool is_protected_text(std::string_view stored) { return is_sealed_text(stored); }

std::optional<std::string> protect_text(std::string_view plain) {
  if (const SealKey* k = key()) {
    if (auto sealed = seal_text(*k, plain)) return std::move(*sealed);
  }
  return std::nullopt;
}

std::optional<std::string> unprotect_text(std::string_view stored) {
  if (!is_sealed_text(stored)) return std::string(stored);
  const SealKey* k = key();
  if (k == nullptr) return std::nullopt;
  auto opened = open_text(*k, stored);
  if (!opened) {
    spdlog::warn("a saved viewer credential can't be opened: {}", opened.message());
    return std::nullopt;
  }
  return opened->str();
}

std::optional<std::string> protect_file(std::string_view plain) {
  if (const SealKey* k = key()) {
    if (auto sealed = seal_file(*k, plain)) return std::move(*sealed);
  }
  return std::nullopt;
}

Result<ClearedString> unprotect_file(std::string_view stored) {
  if (!is_sealed_file(stored)) return ClearedString(std::string(stored));
  const SealKey* k = key();
  if (k == nullptr) return make_error("no keyring to open it");
  return open_file(*k, stored);
}

}  // namespace quelt::viewer
