#include "session/control_task.h"

#include <spdlog/spdlog.h>

#include "base/log.h"
#include "session/admission.h"
#include "session/control.h"
#include "session/upload_streams.h"
#include "session/viewers.h"

namespace quelt::session {

wt::Task<void> control_stream_task(wt::BidiStream stream, std::shared_ptr<SessionShared> shared,
                                   ToViewerReceiver to_viewer) {
  auto r = co_await viewer_session(stream, shared, std::move(to_viewer));
  if (!r) spdlog::info("{}: control ended: {}", shared->remote_addr, log_escape(r.message()));
  shared->conn.close(0, "control stream ended");
}

wt::Task<Result<void>> viewer_session(wt::BidiStream& stream, std::shared_ptr<SessionShared> shared,
                                      ToViewerReceiver to_viewer) {
  const auto& timings = shared->services->timings;
  auto first = co_await control_read_msg(stream.recv, timings.hello_limit);
  if (first && std::holds_alternative<TimedOut>(*first)) {
    spdlog::info("{}: no hello in {}s", shared->remote_addr,
                 std::chrono::duration_cast<std::chrono::seconds>(timings.hello_limit).count());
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

  const Admitted& a = **admitted;
  admitted_enter(*shared, a);
  shared->cursor_on.store(hello.cursor);

  ViewerInfo info = a.info;
  wt::Session conn = shared->conn;
  ViewerList& list = shared->services->viewer_list ? *shared->services->viewer_list : viewers();
  // Unlisted on every way out of this body, a dropped task included.
  ViewerRegistration registration(list, std::move(info), [conn](uint32_t code, std::string_view reason) mutable {
    conn.close(code, reason);
  });

  // The welcome, the side tasks and the control messages' handlers build on
  // this loop; until they exist a message is read and set aside.
  (void)to_viewer;
  for (;;) {
    auto read = co_await control_read(stream.recv);
    if (!read) co_return read.error();
    if (std::holds_alternative<EndOfStream>(*read)) co_return Result<void>();
    auto msg = messages::client_msg_from_json(std::get<std::string>(*read));
    if (!msg) {
      spdlog::debug("{}: bad control message: {}", shared->remote_addr, log_escape(msg.message()));
      continue;
    }
    spdlog::debug("{}: control message {}", shared->remote_addr, messages::client_msg_tag(*msg));
  }
}

wt::Task<void> upload_stream_task(wt::RecvStream stream, std::shared_ptr<SessionShared> shared) {
  auto task = session_upload_streams(std::move(stream), shared);
  auto r = co_await std::move(task);
  if (!r) spdlog::warn("{}: stream failed: {}", shared->remote_addr, log_escape(r.message()));
}

}  // namespace quelt::session
