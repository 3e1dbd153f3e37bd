// Which of two release numbers is the later one.
#pragma once

#include <string_view>

namespace quelt::update {

// By semantic versioning: "MAJOR[.MINOR[.PATCH]][-PRE][+BUILD]" (missing
// numbers 0), a pre-release before its release, the build part ignored.
// Text that isn't such a version is never newer, nor is anything newer than it.
bool version_is_newer(std::string_view a, std::string_view b);

}  // namespace quelt::update
