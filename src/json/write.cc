#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/text.h"
#include "json/text.h"
#include "json/utf8_sequence.h"

namespace quelt::json {

using detail::utf8_sequence;

namespace {

// Shortest round-trip digits and decimal exponent of a finite, non-zero
// value: value = 0.D * 10^kk with D the digits.
template <class F>
void shortest(F v, std::string& digits, int& kk) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') ++p;
  digits.clear();
  while (p < res.ptr && *p != 'e') {
    if (*p != '.') digits += *p;
    ++p;
  }
  int exp = 0;
  if (p < res.ptr) std::from_chars(p + 1 + (p[1] == '+'), res.ptr, exp);
  kk = exp + 1;
}

template <class F>
void write_floating(std::string& out, F v, int plain_max, int small_min) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (std::signbit(v)) out += '-';
  if (v == 0) {
    out += "0.0";
    return;
  }
  std::string d;
  int kk;
  shortest(std::fabs(v), d, kk);
  int len = static_cast<int>(d.size());
  int k = kk - len;
  if (k >= 0 && kk <= plain_max) {
    out += d;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= plain_max) {
    out.append(d, 0, static_cast<size_t>(kk));
    out += '.';
    out.append(d, static_cast<size_t>(kk));
  } else if (kk > small_min && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += d;
  } else {
    out += d[0];
    if (len > 1) {
      out += '.';
      out.append(d, 1);
    }
    out += 'e';
    write_signed(out, kk - 1);
  }
}

}  // namespace

// --- describing values ------------------------------------------------------

std::string describe_unsigned(uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_signed(int64_t v) { return "integer `" + std::to_string(v) + "`"; }

std::string describe_float(double v) {
  std::string s = "floating point `";
  if (std::isnan(v)) {
    s += "NaN";
  } else if (std::isinf(v)) {
    s += v < 0 ? "-inf" : "inf";
  } else {
    write_double(s, v);
  }
  return s + "`";
}

std::string describe_string(std::string_view text) { return "string " + quelt::text::debug_quote(text); }

// --- writer -----------------------------------------------------------------

namespace {

// Whether none of 8 bytes needs a look of its own: each is printable ASCII
// other than `"` and `\`. Long strings (base64 payloads above all) are
// nearly all such bytes, so they are passed over a word at a time.
bool plain_word(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const uint64_t control = (w - kOnes * 0x20) & ~w;  // a byte below 0x20 (or at/above 0x80, caught below)
  return ((w | control | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) & kHigh) == 0;
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  constexpr const char* kHex = ::quelt::text::kHexLower;
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size();) {
    while (i + 8 <= s.size() && plain_word(s.data() + i)) i += 8;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(s.data() + i),
                               reinterpret_cast<const unsigned char*>(s.data() + s.size()));
      if (n) {
        i += n;
        continue;
      }
      // Text from outside (file names, window titles) may not be UTF-8; a
      // replacement character keeps the message readable.
      out.append(s, run, i - run);
      out += "\xEF\xBF\xBD";
      run = ++i;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s, run, i - run);
    run = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s, run);
  out += '"';
}

void write_unsigned(std::string& out, uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void write_signed(std::string& out, int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void write_double(std::string& out, double v) { write_floating(out, v, 16, -5); }
void write_float(std::string& out, float v) { write_floating(out, v, 13, -6); }

}  // namespace quelt::json
