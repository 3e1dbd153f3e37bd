#include "json/text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/text.h"
#include "json/utf8_sequence.h"

namespace quelt::json {

using detail::utf8_sequence;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// --- reader -----------------------------------------------------------------

bool Reader::fail_at(const char* at, std::string message) {
  std::string_view m = message;
  error_is_data_ = m.starts_with("invalid type: ") || m.starts_with("invalid value: ") ||
                   m.starts_with("invalid length ") || m.starts_with("missing field `") ||
                   m.starts_with("duplicate field `") || m.starts_with("unknown variant `");
  if (tracking_ && !path_.empty()) {
    std::string prefix;
    for (const auto& seg : path_) {
      if (seg.index != kNoIndex) {
        prefix += "[" + std::to_string(seg.index) + "]";
      } else {
        if (!prefix.empty()) prefix += '.';
        prefix += seg.key;
      }
    }
    message = prefix + ": " + message;
  }
  if (positioned_) {
    size_t line = 1, column = 0;
    for (const char* q = origin_; q < at; ++q) {
      if (*q == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    message += " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
  error_ = std::move(message);
  error_positioned_ = positioned_;
  return false;
}

bool Reader::fail(std::string message) { return fail_at(p_, std::move(message)); }

bool Reader::fail_peek(std::string message) { return fail_at(p_ < end_ ? p_ + 1 : end_, std::move(message)); }

void Reader::position_error() {
  if (positioned_ && !error_positioned_) {
    std::string e = std::move(error_);
    fail(std::move(e));
  }
}

bool Reader::string(std::string_view& out, std::string& scratch) {
  const char* start = ++p_;
  const char* q = p_;
  while (q < end_) {
    unsigned char c = static_cast<unsigned char>(*q);
    if (c == '"') {
      out = std::string_view(start, static_cast<size_t>(q - start));
      p_ = q + 1;
      return true;
    }
    if (c == '\\' || c < 0x20 || c >= 0x80) return string_slow(start, out, scratch);
    ++q;
  }
  p_ = end_;
  return fail("EOF while parsing a string");
}

bool Reader::string_slow(const char* start, std::string_view& out, std::string& scratch) {
  scratch.clear();
  bool escaped = false;
  const char* q = start;
  while (true) {
    if (q >= end_) {
      p_ = end_;
      return fail("EOF while parsing a string");
    }
    unsigned char c = static_cast<unsigned char>(*q);
    if (c == '"') {
      p_ = q + 1;
      out = escaped ? std::string_view(scratch) : std::string_view(start, static_cast<size_t>(q - start));
      return true;
    }
    if (c < 0x20) {
      p_ = q + 1;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(q), reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) {
        p_ = q + 1;
        return fail("invalid unicode code point");
      }
      scratch.append(q, n);
      q += n;
      continue;
    }
    if (c != '\\') {
      scratch += static_cast<char>(c);
      ++q;
      continue;
    }
    escaped = true;
    if (++q >= end_) {
      p_ = end_;
      return fail("EOF while parsing a string");
    }
    char e = *q++;
    switch (e) {
      case '"': scratch += '"'; break;
      case '\\': scratch += '\\'; break;
      case '/': scratch += '/'; break;
      case 'b': scratch += '\b'; break;
      case 'f': scratch += '\f'; break;
      case 'n': scratch += '\n'; break;
      case 'r': scratch += '\r'; break;
      case 't': scratch += '\t'; break;
      case 'u': {
        auto hex4 = [&](uint32_t& v) {
          v = 0;
          for (int i = 0; i < 4; ++i) {
            if (q >= end_) {
              p_ = end_;
              return fail("EOF while parsing a string");
            }
            int h = hex_value(*q++);
            if (h < 0) {
              p_ = q;
              return fail("invalid escape");
            }
            v = (v << 4) | static_cast<uint32_t>(h);
          }
          return true;
        };
        uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          p_ = q;
          return fail("lone trailing surrogate in hex escape");
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end_ - q < 2 || q[0] != '\\' || q[1] != 'u') {
            p_ = q;
            return fail("lone leading surrogate in hex escape");
          }
          q += 2;
          uint32_t low;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) {
            p_ = q;
            return fail("lone leading surrogate in hex escape");
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        quelt::text::utf8_append(scratch, cp);
        break;
      }
      default: p_ = q; return fail("invalid escape");
    }
  }
}

bool Reader::number(Number& out) {
  const char* start = p_;
  bool negative = false;
  if (*p_ == '-') {
    negative = true;
    ++p_;
  }
  if (p_ >= end_) return fail("EOF while parsing a value");
  uint64_t value = 0;
  bool overflow = false;
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && *p_ >= '0' && *p_ <= '9') return fail_peek("invalid number");
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      unsigned d = static_cast<unsigned>(*p_ - '0');
      if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
      value = value * 10 + d;
      ++p_;
    }
  } else {
    return fail_peek("invalid number");
  }
  bool is_float = overflow;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ >= end_) return fail("EOF while parsing a value");
    if (*p_ < '0' || *p_ > '9') return fail_peek("invalid number");
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    is_float = true;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_) return fail("EOF while parsing a value");
    if (*p_ < '0' || *p_ > '9') return fail_peek("invalid number");
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    is_float = true;
  }
  if (!is_float) {
    if (!negative) {
      out.kind = Number::kUnsigned;
      out.u = value;
      return true;
    }
    if (value != 0 && value <= (uint64_t{1} << 63)) {
      out.kind = Number::kSigned;
      out.i = static_cast<int64_t>(0 - value);
      return true;
    }
  }
  out.kind = Number::kFloat;
  auto res = std::from_chars(start, p_, out.f);
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is refused.
    const char* e = start;
    while (e < p_ && *e != 'e' && *e != 'E') ++e;
    if (e < p_ && e[1] == '-') {
      out.f = negative ? -0.0 : 0.0;
      return true;
    }
    return fail("number out of range");
  }
  if (res.ec != std::errc() || res.ptr != p_) return fail("invalid number");
  return true;
}

bool Reader::ident(std::string_view rest) {
  for (char c : rest) {
    if (p_ >= end_) return fail("EOF while parsing a value");
    if (*p_ != c) return fail_peek("expected ident");
    ++p_;
  }
  return true;
}

bool Reader::boolean(bool& out) {
  if (*p_ == 't') {
    ++p_;
    out = true;
    return ident("rue");
  }
  ++p_;
  out = false;
  return ident("alse");
}

bool Reader::null() {
  ++p_;
  return ident("ull");
}

bool Reader::enter() {
  if (--depth_left_ == 0) return fail_peek("recursion limit exceeded");
  ++p_;
  return true;
}

int Reader::next_key(bool first, std::string_view& key, std::string& scratch) {
  char c = peek();
  if (c == '}') return 0;
  if (!first) {
    if (c == ',') {
      ++p_;
      c = peek();
    } else if (c == 0) {
      return fail("EOF while parsing an object"), -1;
    } else {
      return fail_peek("expected `,` or `}`"), -1;
    }
  }
  if (c == '"') return string(key, scratch) ? 1 : -1;
  if (c == 0) return fail(first ? "EOF while parsing an object" : "EOF while parsing a value"), -1;
  if (c == '}') return fail_peek("trailing comma"), -1;
  return fail_peek("key must be a string"), -1;
}

bool Reader::colon_value() {
  char c = peek();
  if (c == ':') {
    ++p_;
    return true;
  }
  if (c == 0) return fail("EOF while parsing an object");
  return fail_peek("expected `:`");
}

int Reader::next_element(bool first) {
  char c = peek();
  if (c == ']') return 0;
  if (!first) {
    if (c == ',') {
      ++p_;
      c = peek();
    } else if (c == 0) {
      return fail("EOF while parsing a list"), -1;
    } else {
      return fail_peek("expected `,` or `]`"), -1;
    }
  }
  if (c == ']') return fail_peek("trailing comma"), -1;
  if (c == 0) return fail(first ? "EOF while parsing a list" : "EOF while parsing a value"), -1;
  return 1;
}

bool Reader::close_object() {
  char c = peek();
  if (c == '}') {
    ++p_;
    leave();
    return true;
  }
  if (c == ',') return fail_peek("trailing comma");
  if (c == 0) return fail("EOF while parsing an object");
  return fail_peek("trailing characters");
}

bool Reader::close_array() {
  char c = peek();
  if (c == ']') {
    ++p_;
    leave();
    return true;
  }
  if (c == ',') {
    ++p_;
    if (peek() == ']') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }
  if (c == 0) return fail("EOF while parsing a list");
  return fail_peek("trailing characters");
}

bool Reader::finish() {
  if (peek() != 0 || p_ != end_) return fail_peek("trailing characters");
  return true;
}

bool Reader::skip() {
  std::string scratch;
  std::string_view sv;
  switch (peek()) {
    case '"': return string(sv, scratch);
    case 't':
    case 'f': {
      bool b;
      return boolean(b);
    }
    case 'n': return null();
    case '{': {
      if (!enter()) return false;
      for (bool first = true;; first = false) {
        int k = next_key(first, sv, scratch);
        if (k < 0) return false;
        if (k == 0) break;
        if (!colon_value() || !skip()) return false;
      }
      return close_object();
    }
    case '[': {
      if (!enter()) return false;
      for (bool first = true;; first = false) {
        int k = next_element(first);
        if (k < 0) return false;
        if (k == 0) break;
        if (!skip()) return false;
      }
      return close_array();
    }
    case 0: return fail("EOF while parsing a value");
    default:
      if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
        Number n;
        return number(n);
      }
      return fail_peek("expected value");
  }
}

bool Reader::invalid_type(std::string_view expected) {
  std::string found;
  std::string scratch;
  switch (peek()) {
    case 'n':
      if (!null()) return false;
      found = "null";
      break;
    case 't':
    case 'f': {
      bool b;
      if (!boolean(b)) return false;
      found = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      std::string_view s;
      if (!string(s, scratch)) return false;
      found = describe_string(s);
      break;
    }
    case '[': return fail_peek("invalid type: sequence, expected " + std::string(expected));
    case '{': return fail_peek("invalid type: map, expected " + std::string(expected));
    case 0: return fail("EOF while parsing a value");
    default: {
      if (*p_ != '-' && (*p_ < '0' || *p_ > '9')) return fail_peek("expected value");
      Number n;
      if (!number(n)) return false;
      found = n.kind == Number::kUnsigned ? describe_unsigned(n.u)
              : n.kind == Number::kSigned ? describe_signed(n.i)
                                          : describe_float(n.f);
    }
  }
  return fail("invalid type: " + found + ", expected " + std::string(expected));
}

}  // namespace quelt::json
