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

#include "base/text.h"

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
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  ::close(fd);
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

std::string base64url_encode(std::span<const unsigned char> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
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
  return std::string(prefix) + base64url_encode(bytes);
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
  return base64url_encode(bytes);
}

Result<std::string> random_hex(size_t n) {
  std::vector<unsigned char> bytes(n);
  if (auto r = fill_random(bytes); !r) return r.error();
  return text::hex_lower(bytes.data(), bytes.size());
}

std::optional<std::array<uint8_t, 65>> p256_spki_point(std::span<const uint8_t> der) {
  static constexpr uint8_t kHeader[26] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                          0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                          0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  if (der.size() != 91 || std::memcmp(der.data(), kHeader, sizeof kHeader) != 0 || der[26] != 0x04) {
    return std::nullopt;
  }
  std::array<uint8_t, 65> point{};
  std::copy(der.begin() + 26, der.end(), point.begin());
  return point;
}

}  // namespace quelt
