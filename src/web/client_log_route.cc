#include "web/client_log_route.h"

#include "base/client_log.h"
#include "base/text.h"

namespace quelt::web {

Handler client_log_handler(std::filesystem::path file) {
  return sync_handler([file = std::move(file)](const Request& request) {
    if (!text::utf8_valid(request.body)) return Response::text(400, "the body isn't UTF-8 text");
    client_log_append(file, request.body);
    return Response{};
  });
}

}  // namespace quelt::web
