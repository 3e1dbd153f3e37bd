// The remote terminal's output as the self-test reads it: gathered from the
// viewer's events and drawn on a VT100 screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quelt::selftest {

// The output of every "term" event with "op" "output" and base64 "data",
// in order, as text: invalid UTF-8 becomes U+FFFD once the pieces are
// joined, so a character split between two events comes through whole.
// Undecodable "data" is skipped.
std::string terminal_output_of(const std::vector<nlohmann::ordered_json>& events);

// The text of a rows × cols screen (no scrollback) after `output`: the
// alternate screen's when the output left it switched on, else the main
// screen's; rows joined by line feeds, trailing blanks of each row dropped.
std::string terminal_screen_text(std::string_view output, int rows = 24, int cols = 80);

// The first line of `screen` that contains `needle`, trimmed; empty when none.
std::string first_line_with(std::string_view screen, std::string_view needle);

}  // namespace quelt::selftest
