// Where the libraries a program loads at run time live: beside the programs,
// so a copied or installed layout carries its own.
#pragma once

#include <filesystem>
#include <string_view>

namespace quelt {

// The library holding every role of the program but its short commands.
inline constexpr const char* kHostLibrary = "libquelt-host.so";

// `lib/quelt/<file>` in the folder above `program`'s (this program's when
// empty).
std::filesystem::path program_library_path(std::string_view file, const std::filesystem::path& program = {});

}  // namespace quelt
