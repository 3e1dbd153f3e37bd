#include "base/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace quelt::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> make_values() {
  std::array<int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return v;
}
constexpr std::array<int8_t, 256> kValues = make_values();

// Two characters at once: the pair for each 12 bits, so a group of three
// bytes costs two look-ups.
using Pairs = std::array<char, 2 * 4096>;
constexpr Pairs make_pairs(const char* alphabet) {
  Pairs pairs{};
  for (size_t v = 0; v < 4096; ++v) {
    pairs[2 * v] = alphabet[v >> 6];
    pairs[2 * v + 1] = alphabet[v & 63];
  }
  return pairs;
}
constexpr Pairs kPairs = make_pairs(kAlphabet);
constexpr Pairs kUrlPairs = make_pairs(kUrlAlphabet);

// One encoder for both alphabets; `pad` ends the text with `=` to a multiple of four.
void encode_with(const char* alphabet, const Pairs& pairs, bool pad, std::string_view bytes, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const size_t tail = n % 3;
  const size_t at = out.size();
  // Written in place: appending a character at a time costs a capacity check each.
  out.resize(at + n / 3 * 4 + (tail == 0 ? 0 : (pad ? 4 : tail + 1)));
  char* o = out.data() + at;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    std::memcpy(o, &pairs[2 * (v >> 12)], 2);
    std::memcpy(o + 2, &pairs[2 * (v & 4095)], 2);
    o += 4;
  }
  if (tail == 1) {
    const uint32_t v = uint32_t{p[i]} << 16;
    *o++ = alphabet[v >> 18];
    *o++ = alphabet[(v >> 12) & 63];
    if (pad) {
      *o++ = '=';
      *o++ = '=';
    }
  } else if (tail == 2) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    *o++ = alphabet[v >> 18];
    *o++ = alphabet[(v >> 12) & 63];
    *o++ = alphabet[(v >> 6) & 63];
    if (pad) *o++ = '=';
  }
}

}  // namespace

void encode(std::string_view bytes, std::string& out) { encode_with(kAlphabet, kPairs, true, bytes, out); }

std::string encode(std::string_view bytes) {
  std::string out;
  encode(bytes, out);
  return out;
}

std::optional<std::string> decode_canonical(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    size_t pad = 0;
    if (last) pad = text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0;
    uint32_t v = 0;
    for (size_t k = 0; k < 4 - pad; ++k) {
      int8_t d = kValues[static_cast<unsigned char>(text[i + k])];
      if (d < 0) return std::nullopt;
      v |= static_cast<uint32_t>(d) << (18 - 6 * k);
    }
    out += static_cast<char>(v >> 16);
    if (pad == 2) {
      if (v & 0xffff) return std::nullopt;  // bits that no byte uses
      break;
    }
    out += static_cast<char>((v >> 8) & 0xff);
    if (pad == 1) {
      if (v & 0xff) return std::nullopt;
      break;
    }
    out += static_cast<char>(v & 0xff);
  }
  return out;
}

std::optional<std::string> decode_either(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  int alphabet = 0;  // 1 standard, 2 URL-safe: one text uses one alphabet
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+' || c == '/') {
      if (alphabet == 2) return std::nullopt;
      alphabet = 1;
      v = c == '+' ? 62 : 63;
    } else if (c == '-' || c == '_') {
      if (alphabet == 1) return std::nullopt;
      alphabet = 2;
      v = c == '-' ? 62 : 63;
    } else {
      return std::nullopt;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The bits left over must be zero, so that one byte string has one text.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> decode_lax(std::string_view text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  bool pad = false;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      pad = true;
      continue;
    }
    int8_t v = kValues[static_cast<unsigned char>(c)];
    if (v < 0 || pad) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string encode_url(std::string_view bytes) {
  std::string out;
  encode_with(kUrlAlphabet, kUrlPairs, false, bytes, out);
  return out;
}

std::string encode_url(std::span<const uint8_t> bytes) {
  return encode_url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> decode_url(std::string_view text) {
  if (text.find_first_of("+/") != std::string_view::npos) return std::nullopt;
  return decode_either(text);
}

}  // namespace quelt::base64

namespace quelt {

std::optional<std::string> base64_decode_any(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int have = 0;
  for (char ch : text) {
    int v;
    if (ch == '-') {
      v = 62;
    } else if (ch == '_') {
      v = 63;
    } else {
      v = base64::kValues[static_cast<unsigned char>(ch)];
    }
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out += static_cast<char>((bits >> have) & 0xFF);
    }
  }
  return out;
}

}  // namespace quelt
