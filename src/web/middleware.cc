#include "web/middleware.h"

#include <spdlog/spdlog.h>

#include "base/log.h"
#include "base/log_limit.h"
#include "web/origin.h"

namespace quelt::web {

Guard origin_middleware() {
  return [](const Request& req) -> std::optional<Response> {
    // Without a Host header the host is the target's authority; an
    // origin-form target has none, so the check sees the empty name, never
    // "no host" (which would skip it).
    std::string_view host;
    if (auto h = req.header("Host")) {
      host = header_text_or_empty(*h);
    } else if (size_t sep = req.target.find("://"); sep != std::string::npos && !req.target.starts_with("/")) {
      std::string_view rest = std::string_view(req.target).substr(sep + 3);
      host = header_text_or_empty(rest.substr(0, rest.find_first_of("/?#")));
    }
    std::optional<std::string_view> origin;
    if (auto o = req.header("Origin")) origin = header_text_or_empty(*o);
    std::optional<std::string> refusal;
    {
      auto policy = origin_policy();
      refusal = origin_guard(*policy, req.path, host, origin);
    }
    if (!refusal) return std::nullopt;
    // The path and the text carry outside bytes; keep them from forging log lines.
    log_warn_limited("refused request", fmt::format("refused {} {}: {}", log_escape(req.method), log_escape(req.path),
                                                    log_escape(*refusal)));
    return Response::text(403, std::move(*refusal));
  };
}

Layer no_store_layer() {
  return [](Request req, Reply reply, const Next& next) {
    next(std::move(req), [reply = std::move(reply)](Response resp) {
      resp.set_header("Cache-Control", "no-store");
      reply(std::move(resp));
    });
  };
}

}  // namespace quelt::web
