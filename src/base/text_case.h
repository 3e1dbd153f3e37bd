// Unicode case mapping of whole texts (ICU), for what people type.
#pragma once

#include <string>
#include <string_view>

namespace quelt::text {

// The full default lower-case mapping of UTF-8 text in the root locale:
// SpecialCasing's unconditional mappings (which may lengthen the text) and
// Final_Sigma included. Text that isn't UTF-8 comes back unchanged.
std::string lower_full(std::string_view utf8);
// The same with the full upper-case mapping ("ß" becomes "SS").
std::string upper_full(std::string_view utf8);
// The first character in its full upper-case form ("ß…" becomes "SS…").
std::string capitalize_first(std::string_view utf8);

}  // namespace quelt::text
