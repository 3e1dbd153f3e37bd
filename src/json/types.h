// Member types whose JSON errors name them differently from the plain C++
// types: a size ("usize") and a fixed-length array ("an array of length 4",
// where std::array reads as a tuple). Light, for message headers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace quelt::json {

// An unsigned size: reads and writes as u64, named "usize" in errors.
struct Usize {
  uint64_t value = 0;
  constexpr Usize() = default;
  constexpr Usize(uint64_t v) : value(v) {}  // NOLINT: a number is a size
  constexpr operator uint64_t() const { return value; }
};

// A fixed-length JSON array of N values, named "an array of length N".
template <class T, size_t N>
struct ArrayOf : std::array<T, N> {
  bool operator==(const ArrayOf&) const = default;
};

// A member of an answer this system does not own (another program's
// output): a value of another JSON type reads as absent instead of failing
// the whole record. For texts, booleans, integers, sequences, maps and
// records.
template <class T>
struct Loose : std::optional<T> {
  using std::optional<T>::optional;
  using std::optional<T>::operator=;
  friend bool operator==(const Loose& a, const Loose& b) {
    return static_cast<const std::optional<T>&>(a) == static_cast<const std::optional<T>&>(b);
  }
  // Against a value or nullopt; without it a value that converts to Loose
  // makes the comparison ambiguous for some compilers.
  template <class U>
  requires(!std::is_same_v<U, Loose>) friend bool operator==(const Loose& a, const U& b) {
    return static_cast<const std::optional<T>&>(a) == b;
  }
};

}  // namespace quelt::json
