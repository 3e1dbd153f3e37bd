#include "secrets/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/base64.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace quelt {

namespace {

bool from_getrandom(unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool from_urandom(unsigned char* p, size_t n) {
  UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  while (n > 0) {
    ssize_t got = ::read(fd.get(), p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

Result<void> fill_random(std::span<unsigned char> buffer) {
  // Chunks keep each request within what one call of the source may take.
  constexpr size_t kChunk = 4294967295u;
  for (size_t off = 0; off < buffer.size(); off += kChunk) {
    size_t n = std::min(kChunk, buffer.size() - off);
    if (!from_getrandom(buffer.data() + off, n) && !from_urandom(buffer.data() + off, n)) {
      return make_error("no system randomness");
    }
  }
  return {};
}

namespace {

void fill_random_or_die(std::span<unsigned char> buffer) {
  if (auto r = fill_random(buffer); !r) {
    std::fprintf(stderr, "random: %s\n", r.message().c_str());
    std::abort();
  }
}

}  // namespace

std::string random_token(std::string_view prefix) {
  std::array<unsigned char, 32> bytes{};
  fill_random_or_die(bytes);
  return std::string(prefix) + base64::encode_url(std::span<const uint8_t>(bytes));
}

uint32_t random_below_90() {
  std::array<unsigned char, 4> b{};
  fill_random_or_die(b);
  uint32_t v = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
  return v % 90;
}

Result<std::string> random_secret_b64() {
  std::array<unsigned char, 32> bytes{};
  if (auto r = fill_random(bytes); !r) return r.error();
  return base64::encode_url(bytes);
}

Result<std::string> random_hex(size_t n) {
  std::vector<unsigned char> bytes(n);
  if (auto r = fill_random(bytes); !r) return r.error();
  return text::hex_encode(bytes.data(), bytes.size());
}

std::optional<std::array<uint8_t, 65>> p256_spki_point(std::span<const uint8_t> der) {
  static constexpr uint8_t kHeader[26] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
                                          0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  if (der.size() != 91 || std::memcmp(der.data(), kHeader, sizeof kHeader) != 0 || der[26] != 0x04) {
    return std::nullopt;
  }
  std::array<uint8_t, 65> point{};
  std::copy(der.begin() + 26, der.end(), point.begin());
  return point;
}

}  // namespace quelt
