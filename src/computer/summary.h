// Short texts about agent actions: the one-line summary the audit log and the
// viewers' banners show, and the one-line cut of titles and names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "messages/action.h"

namespace quelt::computer {

// Runs of white space become one space, the ends are trimmed; past `n`
// characters the first `n` are kept and "…" follows.
std::string one_line_text(std::string_view text, size_t n);

// Unicode scalar values (a broken byte counts as one).
size_t char_count(std::string_view text);
// The first `n` characters.
std::string first_chars(std::string_view text, size_t n);

// Keys as logged: "a key, into a password field" while one has the keyboard.
std::string agent_keys_log_text(std::string_view keys, bool secure_input);

std::string action_summary_text(const messages::Action& action, bool secure_input);

}  // namespace quelt::computer
