#include "cli/values.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/number.h"
#include "base/text.h"

namespace quelt::cli {

namespace {

using text::ascii_space;
using text::trim_ascii;

template <class T>
Result<T> read_integer(std::string_view text, bool plus_allowed, const char* reason) {
  auto value = parse_decimal<T>(text, plus_allowed);
  if (!value) return make_error(reason);
  return *value;
}

// strtod/strtof read hexadecimal too; the command line takes decimal only.
template <class T>
bool read_decimal(std::string_view text, T& out) {
  if (text.empty() || ascii_space(text.front())) return false;
  if (std::any_of(text.begin(), text.end(), [](char c) { return c == 'x' || c == 'X'; })) return false;
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  if constexpr (std::is_same_v<T, float>) {
    out = std::strtof(s.c_str(), &end);
  } else {
    out = std::strtod(s.c_str(), &end);
  }
  // Overflow to infinity is refused; an underflow to zero is still a number.
  if (errno == ERANGE && std::isinf(out)) return false;
  return end == s.c_str() + s.size();
}

}  // namespace

Result<uint16_t> read_port(std::string_view text) {
  return read_integer<uint16_t>(text, false, "not a whole number from 0 to 65535");
}

Result<int32_t> read_int32(std::string_view text) {
  return read_integer<int32_t>(text, false, "not a whole number from -2147483648 to 2147483647");
}

Result<double> read_float(std::string_view text) {
  double v = 0;
  if (!read_decimal(text, v)) return make_error("not a number");
  return v;
}

Result<uint64_t> read_whole(std::string_view text) { return read_integer<uint64_t>(text, true, "not a whole number"); }

Result<size_t> read_size(std::string_view text) { return read_integer<size_t>(text, true, "not a whole number"); }

Result<Seconds> duration_parse(std::string_view text) {
  // ASCII white space around it goes, as around every value of the command
  // line; the HTTP API's reader trims Unicode white space instead.
  auto seconds = parse_duration_seconds(trim_ascii(text));
  if (!seconds) return make_error(std::string(kDurationExpected));
  return *seconds;
}

Result<Point> point_parse(std::string_view text) {
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return make_error("x,y");
  Point p;
  if (!read_decimal(trim_ascii(text.substr(0, comma)), p.x)) return make_error("x");
  if (!read_decimal(trim_ascii(text.substr(comma + 1)), p.y)) return make_error("y");
  return p;
}

Result<void> check_value(const ArgSpec& arg, std::string_view text) {
  auto fail = [&](const Error& e) -> Result<void> {
    return make_error("invalid value '" + std::string(text) + "': " + e.message);
  };
  if (!arg.choices.empty()) {
    if (std::find(arg.choices.begin(), arg.choices.end(), text) != arg.choices.end()) return {};
    std::string list;
    for (const auto& c : arg.choices) list += (list.empty() ? "" : ", ") + c;
    return make_error("invalid value '" + std::string(text) + "' [possible values: " + list + "]");
  }
  switch (arg.kind) {
    case ArgKind::Flag: return make_error("unexpected value '" + std::string(text) + "' for a flag");
    case ArgKind::Text:
    case ArgKind::Words:
    case ArgKind::Repeat:
    case ArgKind::Split:
      if (!text::utf8_valid(text)) return make_error("invalid UTF-8 was detected in a value");
      return {};
    case ArgKind::Path:
      if (text.empty()) return make_error("a value is required but none was supplied");
      return {};
    case ArgKind::Port:
      if (auto r = read_port(text); !r) return fail(r.error());
      return {};
    case ArgKind::Int32:
      if (auto r = read_int32(text); !r) return fail(r.error());
      return {};
    case ArgKind::Float:
      if (auto r = read_float(text); !r) return fail(r.error());
      return {};
    case ArgKind::Whole:
      if (auto r = read_whole(text); !r) return fail(r.error());
      return {};
    case ArgKind::Size:
      if (auto r = read_size(text); !r) return fail(r.error());
      return {};
    case ArgKind::Duration:
      if (auto r = duration_parse(text); !r) return fail(r.error());
      return {};
    case ArgKind::Point:
      if (auto r = point_parse(text); !r) return fail(r.error());
      return {};
  }
  return {};
}

namespace {

std::string replace_escape(std::string_view text, char letter, char with) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == letter) {
      out += with;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> probe_keys_unescape(const std::optional<std::string>& keys) {
  if (!keys) return std::nullopt;
  return replace_escape(replace_escape(*keys, 'n', '\n'), 't', '\t');
}

Result<std::optional<std::string>> token_argument(const std::optional<std::string>& token,
                                                  const std::optional<std::filesystem::path>& file, std::FILE* in) {
  if (!file) return token;
  // A token is one short line: whatever follows it is not read.
  constexpr size_t kLimit = 4096;
  const bool standard_input = *file == "-";
  const std::string where = standard_input ? "standard input" : text::debug_quote(file->string());
  std::FILE* f = standard_input ? in : std::fopen(file->c_str(), "rbe");
  if (f == nullptr) return make_error("can't read the token from " + where + ": " + std::strerror(errno));
  std::string got(kLimit, '\0');
  got.resize(std::fread(got.data(), 1, got.size(), f));
  const bool failed = std::ferror(f) != 0;
  if (!standard_input) std::fclose(f);
  if (failed) return make_error("can't read the token from " + where);
  const std::string_view line = text::trim(std::string_view(got).substr(0, got.find('\n')));
  if (line.empty()) return make_error("no token in " + where);
  return std::optional<std::string>(std::string(line));
}

}  // namespace quelt::cli
