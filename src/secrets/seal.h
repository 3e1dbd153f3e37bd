// Values sealed at rest with AES-256-GCM under one 32-byte key: a random
// 12-byte nonce, the ciphertext and the 16-byte tag. Text values (JSON
// strings) read "qdp1:" and that in base64url; files start with "QDP1" and
// hold it raw. The form's own marker is authenticated with the value, so a
// sealed text can't pass for a sealed file or the other way round.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt {

inline constexpr std::string_view kSealedTextPrefix = "qdp1:";
inline constexpr std::string_view kSealedFileHeader = "QDP1";

// Cleared when it goes.
class SealKey {
 public:
  static constexpr size_t kSize = 32;
  explicit SealKey(std::span<const unsigned char, kSize> bytes);
  static Result<SealKey> random();
  SealKey(const SealKey& other) : SealKey(std::span<const unsigned char, kSize>(other.bytes_)) {}
  SealKey& operator=(const SealKey&) = delete;
  ~SealKey();
  std::span<const unsigned char, kSize> bytes() const { return bytes_; }

 private:
  std::array<unsigned char, kSize> bytes_{};
};

// A string whose bytes are cleared when it goes: opened secrets pass through it.
class ClearedString {
 public:
  ClearedString() = default;
  explicit ClearedString(std::string s) : s_(std::move(s)) {}
  ClearedString(ClearedString&& o) noexcept : s_(std::move(o.s_)) { o.s_.clear(); }
  ClearedString& operator=(ClearedString&& o) noexcept;
  ClearedString(const ClearedString&) = delete;
  ClearedString& operator=(const ClearedString&) = delete;
  ~ClearedString() { clear(); }
  const std::string& str() const { return s_; }
  void clear();

 private:
  std::string s_;
};

bool is_sealed_text(std::string_view stored);
bool is_sealed_file(std::string_view stored);

Result<std::string> seal_text(const SealKey& key, std::string_view plain);
Result<std::string> seal_file(const SealKey& key, std::string_view plain);
// The plain value, or why it can't be opened: "not sealed", "bad base64",
// "too short", "failed its check" (another key, or changed bytes).
Result<ClearedString> open_text(const SealKey& key, std::string_view stored);
Result<ClearedString> open_file(const SealKey& key, std::string_view stored);

// Clears bytes so that the compiler can't leave it out.
void clear_bytes(void* data, size_t n);

}  // namespace quelt
