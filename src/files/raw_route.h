// GET /files/raw: a file of the home folder with its length, or a folder as
// a zip made while it is sent; always behind a download ticket.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "web/router.h"

namespace quelt::files {

// A wrong ticket is answered 403 after this wait, which ties up no thread.
inline constexpr std::chrono::milliseconds kBadTicketWait{300};

// The handler; query parameters `t` (the ticket) and `path`. The disk is
// read on `pool` (the blocking pool), never on the network's threads; a
// folder's zip is made on a thread of its own.
web::Handler browse_raw_handler(boost::asio::any_io_executor pool);

// The body of a single-file download: reads of up to 256 KiB from the open
// descriptor, each one on `pool` when the server asks for it.
std::shared_ptr<web::BodyStream> file_body_stream(UniqueFd fd, boost::asio::any_io_executor pool);

// "attachment; filename*=UTF-8''{percent-encoded name}".
std::string attachment_disposition(std::string_view name);

}  // namespace quelt::files
