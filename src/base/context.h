// What an operation was doing, put before its failure: "text: cause". The
// one way context texts are added.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace quelt {

// A success passes through untouched.
template <class T>
Result<T> with_context(Result<T> result, std::string_view text) {
  if (result) return result;
  return make_error(std::string(text) + ": " + result.message());
}

// The same with the text made only for a failure: `with_context(r, [&] {
// return "reach " + base; })` formats nothing on success.
template <class T, class F>
requires std::is_invocable_r_v<std::string, F> Result<T> with_context(Result<T> result, F&& text) {
  if (result) return result;
  return make_error(std::forward<F>(text)() + ": " + result.message());
}

// A system call's failure as a cause, in the system's own words.
inline Result<void> failure_of(int err) { return make_error(std::strerror(err)); }
inline Result<void> failure_of(const std::error_code& ec) { return make_error(ec.message()); }

}  // namespace quelt
