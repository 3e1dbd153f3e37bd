// The status line and headers of a plain answer (a body in memory, no
// protocol switch), written straight into one buffer: the same bytes the
// HTTP library's serializer writes, without building its header table for
// every answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "web/router.h"

namespace quelt::web {

// The head for `response` as HTTP/`version` (11 for 1.1) with a body of
// `length` bytes: the answer's headers in their order (one name's headers
// together, where its first one stands), "Connection" as keep-alive asks,
// then "Content-Length". None when the answer sets framing headers of its
// own ("Content-Length", "Transfer-Encoding", "Connection") or a status the
// line can't hold: those go through the serializer.
std::optional<std::string> response_head(const Response& response, unsigned version, bool keep_alive, size_t length);

}  // namespace quelt::web
