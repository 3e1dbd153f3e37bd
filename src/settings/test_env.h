// A configuration folder and policy files of their own for one test.
#pragma once

#include <string>

#include "testing/config_env.h"

namespace quelt::testing {

class SettingsEnv : public ConfigEnv {
 public:
  void write_settings(const std::string& bytes) const { write_config("settings.json", bytes); }
};

}  // namespace quelt::testing
