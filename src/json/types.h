// Member types whose JSON errors name them differently from the plain C++
// types: a size ("usize") and a fixed-length array ("an array of length 4",
// where std::array reads as a tuple). Light, for message headers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

}  // namespace quelt::json
