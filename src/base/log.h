// Process-wide logging set-up; code logs through spdlog's free functions.
#pragma once

#include <string>
#include <string_view>

namespace quelt {

// Console logging at the level SPDLOG_LEVEL names (default info).
void log_init_console();

// Replaces control characters so that text from outside cannot forge log lines.
std::string log_escape(std::string_view text);

}  // namespace quelt
