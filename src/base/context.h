// What an operation was doing, put before its failure: "text: cause". The
// one way context texts are added.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt {

// A success passes through untouched.
template <class T>
Result<T> with_context(Result<T> result, std::string_view text) {
  if (result) return result;
  return make_error(std::string(text) + ": " + result.message());
}

}  // namespace quelt
