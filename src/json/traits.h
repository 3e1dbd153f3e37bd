// How each C++ member type is read and written. Records and families use
// their tables; the rest is here. A new member type gets a Traits
// specialisation with read, write, empty and expected.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/record.h"
#include "json/text.h"
#include "json/types.h"

namespace quelt::json {

bool read_record(Reader& r, const RecordDesc& desc, void* out);
bool read_family(Reader& r, const FamilyDesc& desc, void* out);
bool read_any(Reader& r, std::string& out);
// "invalid length {got}, expected {n} elements in sequence" for already
// checked text, "trailing characters" when reading text.
bool too_many_elements(Reader& r, size_t n);

template <class T>
struct Traits;

template <>
struct Traits<bool> {
  static constexpr std::string_view expected = "a boolean";
  static bool read(Reader& r, bool& out) {
    char c = r.peek();
    if (c == 't' || c == 'f') return r.boolean(out);
    return r.invalid_type(expected);
  }
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
  static bool empty(bool v) { return !v; }
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, int8_t>) return "i8";
  if constexpr (std::is_same_v<T, int16_t>) return "i16";
  if constexpr (std::is_same_v<T, int32_t>) return "i32";
  if constexpr (std::is_same_v<T, int64_t>) return "i64";
}

template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)struct Traits<T> {
  static constexpr std::string_view expected = integer_name<T>();
  static bool read(Reader& r, T& out) {
    char c = r.peek();
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(expected);
    Number n;
    if (!r.number(n)) return false;
    using L = std::numeric_limits<T>;
    switch (n.kind) {
      case Number::kUnsigned:
        if (n.u > static_cast<uint64_t>(L::max())) {
          return r.fail("invalid value: " + describe_unsigned(n.u) + ", expected " + std::string(expected));
        }
        out = static_cast<T>(n.u);
        return true;
      case Number::kSigned:
        if constexpr (std::is_unsigned_v<T>) {
          return r.fail("invalid value: " + describe_signed(n.i) + ", expected " + std::string(expected));
        } else {
          if (n.i < static_cast<int64_t>(L::min())) {
            return r.fail("invalid value: " + describe_signed(n.i) + ", expected " + std::string(expected));
          }
          out = static_cast<T>(n.i);
          return true;
        }
      case Number::kFloat: break;
    }
    return r.fail("invalid type: " + describe_float(n.f) + ", expected " + std::string(expected));
  }
  static void write(std::string& out, T v) {
    if constexpr (std::is_unsigned_v<T>) {
      write_unsigned(out, v);
    } else {
      write_signed(out, v);
    }
  }
  static bool empty(T v) { return v == 0; }
};

template <class T>
requires std::is_floating_point_v<T>
struct Traits<T> {
  static constexpr std::string_view expected = sizeof(T) == 4 ? "f32" : "f64";
  static bool read(Reader& r, T& out) {
    char c = r.peek();
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(expected);
    Number n;
    if (!r.number(n)) return false;
    out = n.kind == Number::kUnsigned ? static_cast<T>(n.u)
          : n.kind == Number::kSigned ? static_cast<T>(n.i)
                                      : static_cast<T>(n.f);
    return true;
  }
  static void write(std::string& out, T v) {
    if constexpr (sizeof(T) == 4) {
      write_float(out, v);
    } else {
      write_double(out, v);
    }
  }
  static bool empty(T v) { return v == 0; }
};

template <>
struct Traits<std::string> {
  static constexpr std::string_view expected = "a string";
  static bool read(Reader& r, std::string& out) {
    if (r.peek() != '"') return r.invalid_type(expected);
    std::string_view s;
    if (!r.string(s, out)) return false;
    if (s.data() != out.data()) out.assign(s);
    return true;
  }
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
  static bool empty(const std::string& v) { return v.empty(); }
};

template <>
struct Traits<Any> {
  static constexpr std::string_view expected = "any valid JSON value";
  static bool read(Reader& r, Any& out) {
    std::string text;
    if (!read_any(r, text)) return false;
    out = Any::from_compact(std::move(text));
    return true;
  }
  static void write(std::string& out, const Any& v) { out += v.text(); }
  static bool empty(const Any& v) { return v.is_null(); }
};

template <class T>
struct Traits<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    if (r.peek() == 'n') {
      out.reset();
      return r.null();
    }
    return Traits<T>::read(r, out.emplace());
  }
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) {
      Traits<T>::write(out, *v);
    } else {
      out += "null";
    }
  }
  static bool empty(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
struct Traits<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  static bool read(Reader& r, std::vector<T>& out) {
    if (r.peek() != '[') return r.invalid_type(expected);
    if (!r.enter()) return false;
    out.clear();
    for (bool first = true;; first = false) {
      int k = r.next_element(first);
      if (k < 0) return false;
      if (k == 0) break;
      r.push_index(out.size());
      if (!Traits<T>::read(r, out.emplace_back())) return false;
      r.pop_path();
    }
    return r.close_array();
  }
  static void write(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Traits<T>::write(out, v[i]);
    }
    out += ']';
  }
  static bool empty(const std::vector<T>& v) { return v.empty(); }
};

// A fixed-size tuple such as a (width, height) pair.
template <class T, size_t N>
struct Traits<std::array<T, N>> {
  static constexpr std::string_view expected = "a tuple";
  static std::string phrase() { return "a tuple of size " + std::to_string(N); }
  static bool read(Reader& r, std::array<T, N>& out) { return read_as(r, out, phrase()); }
  // Reads exactly N elements; `phrase` names the expectation in errors.
  static bool read_as(Reader& r, std::array<T, N>& out, const std::string& phrase) {
    if (r.peek() != '[') return r.invalid_type(phrase);
    if (!r.enter()) return false;
    for (size_t i = 0; i < N; ++i) {
      int k = r.next_element(i == 0);
      if (k < 0) return false;
      if (k == 0) {
        if (!r.close_array()) return false;
        return r.fail("invalid length " + std::to_string(i) + ", expected " + phrase);
      }
      r.push_index(i);
      if (!Traits<T>::read(r, out[i])) return false;
      r.pop_path();
    }
    return too_many_elements(r, N);
  }
  static void write(std::string& out, const std::array<T, N>& v) {
    out += '[';
    for (size_t i = 0; i < N; ++i) {
      if (i) out += ',';
      Traits<T>::write(out, v[i]);
    }
    out += ']';
  }
  static bool empty(const std::array<T, N>&) { return false; }
};

// An object whose keys are data (sorted on writing). A key given twice is
// refused like a duplicate field.
template <class T>
struct Traits<std::map<std::string, T>> {
  static constexpr std::string_view expected = "a map";
  static bool read(Reader& r, std::map<std::string, T>& out) {
    if (r.peek() != '{') return r.invalid_type(expected);
    if (!r.enter()) return false;
    out.clear();
    std::string scratch;
    for (bool first = true;; first = false) {
      std::string_view key;
      int k = r.next_key(first, key, scratch);
      if (k < 0) return false;
      if (k == 0) break;
      auto [it, fresh] = out.try_emplace(std::string(key));
      if (!fresh) return r.fail("duplicate field `" + it->first + "`");
      r.push_key(it->first);
      if (!r.colon_value() || !Traits<T>::read(r, it->second)) return false;
      r.pop_path();
    }
    return r.close_object();
  }
  static void write(std::string& out, const std::map<std::string, T>& v) {
    out += '{';
    bool comma = false;
    for (const auto& [key, value] : v) {
      if (comma) out += ',';
      comma = true;
      write_string(out, key);
      out += ':';
      Traits<T>::write(out, value);
    }
    out += '}';
  }
  static bool empty(const std::map<std::string, T>& v) { return v.empty(); }
};

template <Record T>
struct Traits<T> {
  static bool read(Reader& r, T& out) { return read_record(r, json_record(&out), &out); }
  static void write(std::string& out, const T& v) { write_record(out, json_record(&v), &v); }
  static bool empty(const T&) { return false; }
};

template <Family T>
struct Traits<T> {
  static bool read(Reader& r, T& out) { return read_family(r, json_family(&out), &out); }
  static void write(std::string& out, const T& v) { write_family(out, json_family(&v), &v); }
  static bool empty(const T&) { return false; }
};

template <>
struct Traits<Usize> {
  static constexpr std::string_view expected = "usize";
  static bool read(Reader& r, Usize& out) {
    uint64_t v = 0;
    if (r.peek() != '-' && (r.peek() < '0' || r.peek() > '9')) return r.invalid_type(expected);
    Number n;
    if (!r.number(n)) return false;
    switch (n.kind) {
      case Number::kUnsigned: v = n.u; break;
      case Number::kSigned: return r.fail("invalid value: " + describe_signed(n.i) + ", expected usize");
      case Number::kFloat: return r.fail("invalid type: " + describe_float(n.f) + ", expected usize");
    }
    out = Usize(v);
    return true;
  }
  static void write(std::string& out, Usize v) { write_unsigned(out, v.value); }
  static bool empty(Usize v) { return v.value == 0; }
};

template <class T, size_t N>
struct Traits<ArrayOf<T, N>> {
  static std::string phrase() { return "an array of length " + std::to_string(N); }
  static bool read(Reader& r, ArrayOf<T, N>& out) { return Traits<std::array<T, N>>::read_as(r, out, phrase()); }
  static void write(std::string& out, const ArrayOf<T, N>& v) { Traits<std::array<T, N>>::write(out, v); }
  static bool empty(const ArrayOf<T, N>&) { return false; }
};

// A pair written as a two-element array of its two values.
template <class A, class B>
struct Traits<std::pair<A, B>> {
  static constexpr std::string_view expected = "a tuple of size 2";
  static bool read(Reader& r, std::pair<A, B>& out) {
    if (r.peek() != '[') return r.invalid_type(expected);
    if (!r.enter()) return false;
    for (int i = 0; i < 2; ++i) {
      int k = r.next_element(i == 0);
      if (k < 0) return false;
      if (k == 0) {
        if (!r.close_array()) return false;
        return r.fail("invalid length " + std::to_string(i) + ", expected " + std::string(expected));
      }
      r.push_index(static_cast<size_t>(i));
      if (!(i == 0 ? Traits<A>::read(r, out.first) : Traits<B>::read(r, out.second))) return false;
      r.pop_path();
    }
    return too_many_elements(r, 2);
  }
  static void write(std::string& out, const std::pair<A, B>& v) {
    out += '[';
    Traits<A>::write(out, v.first);
    out += ',';
    Traits<B>::write(out, v.second);
    out += ']';
  }
  static bool empty(const std::pair<A, B>&) { return false; }
};

template <class T>
inline constexpr bool kIsTextMap = false;
template <class V>
inline constexpr bool kIsTextMap<std::map<std::string, V>> = true;

template <class T>
struct Traits<Loose<T>> {
  // Whether the value at the cursor is of T's JSON type, judged by its first
  // byte; numbers are judged once read.
  static bool fits(char c) {
    if constexpr (std::is_same_v<T, std::string>) {
      return c == '"';
    } else if constexpr (std::is_same_v<T, bool>) {
      return c == 't' || c == 'f';
    } else if constexpr (std::is_integral_v<T>) {
      return c == '-' || (c >= '0' && c <= '9');
    } else if constexpr (Record<T> || kIsTextMap<T>) {
      return c == '{';
    } else {
      static_assert(std::is_same_v<T, std::vector<typename T::value_type>>,
                    "Loose holds texts, booleans, integers, sequences, maps or records");
      return c == '[';
    }
  }
  static bool read(Reader& r, Loose<T>& out) {
    out.reset();
    if (!fits(r.peek())) return r.skip();
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      // An integer in T's range; any other number counts as absent.
      Number n;
      if (!r.number(n)) return false;
      using L = std::numeric_limits<T>;
      if (n.kind == Number::kUnsigned && n.u <= static_cast<uint64_t>(L::max())) {
        out.emplace(static_cast<T>(n.u));
      } else if (n.kind == Number::kSigned && std::is_signed_v<T> && n.i >= static_cast<int64_t>(L::min())) {
        out.emplace(static_cast<T>(n.i));
      }
      return true;
    } else {
      return Traits<T>::read(r, out.emplace());
    }
  }
  static void write(std::string& out, const Loose<T>& v) {
    if (v) {
      Traits<T>::write(out, *v);
    } else {
      out += "null";
    }
  }
  static bool empty(const Loose<T>& v) { return !v.has_value(); }
};

// One whole JSON text read as a value of T, for state files whose top level
// is a sequence or a map rather than a record; errors as from_json words them.
template <class T>
Result<T> value_from_json(std::string_view text) {
  Reader r(text, true);
  T out{};
  if (Traits<T>::read(r, out) && r.finish()) return out;
  return make_error(r.take_error());
}

template <class T>
std::string value_to_json(const T& value) {
  std::string out;
  Traits<T>::write(out, value);
  return out;
}

}  // namespace quelt::json
