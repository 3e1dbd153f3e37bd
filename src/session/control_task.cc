#include "session/control_task.h"

#include <spdlog/spdlog.h>

#include <boost/asio/this_coro.hpp>

#include "base/log.h"
#include "session/admission.h"
#include "session/control.h"
#include "session/control_loop.h"
#include "session/lossless_session.h"
#include "session/session_log.h"
#include "session/upload_streams.h"
#include "session/viewer_state.h"
#include "session/welcome.h"

namespace quelt::session {

wt::Task<void> control_stream_task(wt::BidiStream stream, std::shared_ptr<SessionShared> shared,
                                   ToViewerReceiver to_viewer) {
  auto r = co_await viewer_session(stream, shared, std::move(to_viewer));
  if (!r) {
    session_end_line(shared->admitted.load(), shared->remote_addr + ": control ended: " + log_escape(r.message()));
  }
  shared->conn.close(0, "control stream ended");
}

wt::Task<Result<void>> viewer_session(wt::BidiStream& stream, std::shared_ptr<SessionShared> shared,
                                      ToViewerReceiver to_viewer) {
  const auto& timings = shared->services->timings;
  const auto waited_from = std::chrono::steady_clock::now();
  auto first = co_await control_read_msg(stream.recv, timings.hello_limit);
  // A session that ended while the hello was awaited (the session's own
  // quiet timer usually fires first) said nothing: it is no failed sign-in.
  // The read then ends in an error or, cut before a frame, as the stream's end.
  const bool timed_out = first && std::holds_alternative<TimedOut>(*first);
  const bool no_message = !first || std::holds_alternative<EndOfStream>(*first);
  if (timed_out || (no_message && shared->conn.is_closed())) {
    const auto waited = timed_out ? timings.hello_limit : std::chrono::steady_clock::now() - waited_from;
    log_info_limited(kLogRefused, fmt::format("{}: no hello in {}s", shared->remote_addr,
                                              std::chrono::duration_cast<std::chrono::seconds>(waited).count()));
    co_return Result<void>();
  }
  // Anything but a hello counts as a hello without credentials.
  messages::client::Hello hello;
  bool real_hello = false;
  if (first) {
    if (auto* msg = std::get_if<messages::ClientMsg>(&*first)) {
      if (auto* h = std::get_if<messages::client::Hello>(msg)) {
        hello = *h;
        real_hello = true;
      }
    }
  }
  auto admitted = co_await viewer_admit(stream, *shared, hello, real_hello);
  if (!admitted) co_return admitted.error();
  if (!*admitted) co_return Result<void>();

  Admitted a = std::move(**admitted);
  if (shared->services->admitted_adjust) shared->services->admitted_adjust(a);
  admitted_enter(*shared, a);
  shared->cursor_on.store(hello.cursor);

  // From here every way out, a cancelled task included, runs the clean-up.
  const std::string name = a.device;
  ViewerState st(shared, std::move(a), name);
  st.executor = co_await boost::asio::this_coro::executor;
  session_register(st, hello);
  auto welcomed = co_await welcome_send(st, stream.send, hello, std::move(to_viewer));
  if (!welcomed) co_return welcomed.error();
  // Crops follow sharp text from the welcome on, for as long as the viewer stays.
  if (lossless_offered(*shared)) {
    st.lossless = std::make_unique<LosslessSession>(shared->conn, st.executor, shared->services->video,
                                                    shared->services->video_services, st.viewer_id, st.lossless_reset);
  }
  auto ended = co_await control_loop(st, stream.recv);
  co_return ended;  // dropping `st` undoes every registration
}

wt::Task<void> upload_stream_task(wt::RecvStream stream, std::shared_ptr<SessionShared> shared) {
  auto task = session_upload_streams(std::move(stream), shared);
  auto r = co_await std::move(task);
  // A viewer may open streams at will: their failures are limited too.
  if (!r) log_warn_limited(kLogStreamFailed, shared->remote_addr + ": stream failed: " + log_escape(r.message()));
}

}  // namespace quelt::session
