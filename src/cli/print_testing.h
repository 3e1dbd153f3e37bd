// What a command printed, for its tests.
#pragma once

#include <string>
#include <string_view>

#include "cli/print.h"

namespace quelt::cli {

struct Out {
  std::string text;
  Print print() {
    return [this](std::string_view t) { text += t; };
  }
};

}  // namespace quelt::cli
