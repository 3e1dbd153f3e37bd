// Where a command's results go: standard output in the program, a string in
// tests.
#pragma once

#include <functional>
#include <string_view>

namespace quelt::cli {

using Print = std::function<void(std::string_view)>;

}  // namespace quelt::cli
