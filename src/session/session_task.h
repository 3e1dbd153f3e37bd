// One viewer's WebTransport session, from the session request to the close:
// the origin check, the accept, the event loop over datagrams, streams,
// frames and the watchdog, and the end.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "session/services.h"
#include "webtransport/webtransport.h"

namespace boost::asio {
class io_context;
}

namespace quelt::session {

// Runs web_session_task for one incoming session on a strand of its own and
// logs how it ended.
void web_session_spawn(boost::asio::io_context& io, wt::IncomingSession incoming,
                       std::shared_ptr<const SessionServices> services);

// The page whose wrong sign-ins a session's count apart: none for a native
// viewer (no Origin) and the host's own page, else the page's origin, so that
// a page elsewhere on this computer slows only itself.
std::string signin_failure_page(std::string_view authority, const std::optional<std::string_view>& origin,
                                const SessionServices& services);

wt::Task<Result<void>> web_session_task(wt::IncomingSession incoming, std::shared_ptr<const SessionServices> services);

// Sessions started by web_session_spawn and not ended yet.
size_t web_sessions_running();

// More one-way streams than this before admission are refused at once.
inline constexpr size_t kStreamsBeforeAdmission = 16;

}  // namespace quelt::session
