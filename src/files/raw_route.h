// GET /files/raw: a file of the home folder with its length, or a folder as
// a zip made while it is sent; always behind a download ticket.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "web/router.h"

namespace quelt::files {

// The handler; query parameters `t` (the ticket) and `path`.
web::Handler browse_raw_handler();

// The body of a single-file download: reads of up to 256 KiB from the open
// descriptor, each one when the server asks for it.
std::shared_ptr<web::BodyStream> file_body_stream(UniqueFd fd);

// RFC 3986 unreserved bytes kept, every other byte as "%XX".
std::string percent_encode_name(std::string_view name);

// "attachment; filename*=UTF-8''{percent-encoded name}".
std::string attachment_disposition(std::string_view name);

}  // namespace quelt::files
