// Text put into a PowerShell script only ever goes in as a single-quoted
// literal: inside one, $, backticks, double quotes and line breaks are plain
// characters, and the only thing to escape is the quote itself.
#pragma once

#include <string>
#include <string_view>

namespace quelt {

// `text` (UTF-8) as a PowerShell single-quoted literal. PowerShell also
// takes the typographic single quotes U+2018 to U+201B for quotes, so each of
// them is doubled as itself, like the apostrophe.
std::string powershell_quote(std::string_view text);

}  // namespace quelt
