#include "viewer/protect.h"

#include <mutex>

#include <spdlog/spdlog.h>

#include "base/lock_file.h"
#include "paths/paths.h"
#include "platform/keyring.h"

namespace quelt::viewer {
namespace {

constexpr const char* kApplication = "quelt-viewer";

struct DataKey {
  std::once_flag once;
  std::optional<SealKey> key;
};

DataKey& data_key() {
  static DataKey* k = new DataKey;  // outlives every thread that may still read it
  return *k;
}

void load(DataKey& k) {
  const auto folder = config_dir();
  auto fresh = SealKey::random();
  if (!fresh) {
    spdlog::warn("viewer secrets are stored unencrypted: {}", fresh.message());
    return;
  }
  // Two viewers starting together must not each keep a key of their own.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto lock = LockFile::acquire(lock_path_for(folder / "viewer-key"));
  std::array<unsigned char, SealKey::kSize> raw{};
  auto r = keyring_key(kApplication, folder.string(), fresh->bytes(), raw);
  if (!r) {
    spdlog::warn("viewer secrets are stored unencrypted in {} (no keyring: {})", folder.string(), r.message());
    return;
  }
  k.key.emplace(std::span<const unsigned char, SealKey::kSize>(raw));
  clear_bytes(raw.data(), raw.size());
}

const SealKey* key() {
  DataKey& k = data_key();
  std::call_once(k.once, [&] { load(k); });
  return k.key ? &*k.key : nullptr;
}

}  // namespace

void viewer_data_key_load() { (void)key(); }

bool is_protected_text(std::string_view stored) { return is_sealed_text(stored); }

std::string protect_text(std::string_view plain) {
  if (const SealKey* k = key()) {
    if (auto sealed = seal_text(*k, plain)) return std::move(*sealed);
  }
  return std::string(plain);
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

Result<std::string> protect_file(std::string_view plain) {
  if (const SealKey* k = key()) return seal_file(*k, plain);
  return std::string(plain);
}

Result<ClearedString> unprotect_file(std::string_view stored) {
  if (!is_sealed_file(stored)) return ClearedString(std::string(stored));
  const SealKey* k = key();
  if (k == nullptr) return make_error("no keyring to open it");
  return open_file(*k, stored);
}

}  // namespace quelt::viewer
