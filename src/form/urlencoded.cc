#include "form/urlencoded.h"

#include "base/text.h"

#include <cstdint>

namespace quelt::form {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-8 decoding with replacement: each maximal ill-formed subpart becomes
// one U+FFFD, as browsers decode.
std::string utf8_with_replacement(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<uint8_t>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int need = 0;
    uint8_t lower = 0x80, upper = 0xBF;
    uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= in.size()) {
        ok = false;
        break;
      }
      auto c = static_cast<uint8_t>(in[j]);
      if (c < lower || c > upper) {
        ok = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok) {
      text::utf8_append(out, static_cast<char32_t>(cp));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i = j;
  }
  return out;
}

std::string decode_part(std::string_view part) {
  std::string bytes;
  bytes.reserve(part.size());
  for (size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < part.size() && hex_digit(part[i + 1]) >= 0 && hex_digit(part[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(part[i + 1]) * 16 + hex_digit(part[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return utf8_with_replacement(bytes);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view piece = text.substr(start, amp - start);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(decode_part(name), decode_part(value));
    }
    start = amp + 1;
  }
  return pairs;
}

std::map<std::string, std::string> parse_map(std::string_view text) {
  std::map<std::string, std::string> out;
  for (auto& [key, value] : parse_pairs(text)) out[key] = std::move(value);
  return out;
}

bool read_record(std::string_view text, const json::RecordDesc& d, void* out, std::string& error) {
  std::vector<bool> seen(d.count, false);
  for (const auto& [key, value] : parse_pairs(text)) {
    size_t i = 0;
    while (i < d.count && d.fields[i].key != key) ++i;
    if (i == d.count) continue;
    if (seen[i]) {
      error = "duplicate field `" + key + "`";
      return false;
    }
    seen[i] = true;
    const json::FieldDesc& f = d.fields[i];
    std::string fault;
    if (!f.from_text) {
      error = key + ": this value can't be given as text";
      return false;
    }
    if (!f.from_text(value, out, fault)) {
      error = key + ": " + fault;
      return false;
    }
  }
  for (size_t i = 0; i < d.count; ++i) {
    const json::FieldDesc& f = d.fields[i];
    if (!seen[i] && !f.optional && !(f.flags & json::field_flags::defaulted)) {
      error = "missing field `" + std::string(f.key) + "`";
      return false;
    }
  }
  return true;
}

}  // namespace quelt::form
