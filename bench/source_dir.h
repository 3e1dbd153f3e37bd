// The checkout the benches load their pages and files from.
#pragma once

#include <filesystem>

namespace quelt::bench {

// QUELT_SOURCE_DIR when set, else the checkout the build was configured from.
// The folder's name is compiled into a unit of its own: in a bench's own
// definitions it made the bench's whole compile new to the compile cache in
// every clone.
std::filesystem::path source_dir();

}  // namespace quelt::bench
