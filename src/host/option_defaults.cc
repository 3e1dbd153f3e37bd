#include "host/option_defaults.h"

#include "paths/paths.h"

namespace quelt {

const std::string& default_token_file_text() {
  static const std::string text = token_file_path().string();
  return text;
}

}  // namespace quelt
