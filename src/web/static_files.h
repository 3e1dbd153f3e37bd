// The static-file service over a folder: GET and HEAD, a folder answered with
// its index.html, files sent in 64 KiB pieces.
#pragma once

#include <filesystem>

#include "base/unique_fd.h"
#include "web/router.h"

namespace quelt::web {

Handler static_files(std::filesystem::path dir);

// A stream over an open file, read in 64 KiB pieces.
std::shared_ptr<BodyStream> file_body(UniqueFd fd, uint64_t size);

}  // namespace quelt::web
