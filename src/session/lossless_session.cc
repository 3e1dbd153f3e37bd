#include "session/lossless_session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>

#include "video/lossless_crops.h"

namespace quelt::session {

namespace asio = boost::asio;

// One crop per stream, written from the task's thread through the session's executor.
class SessionStreamSink : public OneWayStreamSink {
 public:
  SessionStreamSink(wt::Session conn, asio::any_io_executor ex) : conn_(std::move(conn)), ex_(std::move(ex)) {}

  Result<void> send_one_way(std::vector<uint8_t> bytes) override {
    auto sending = asio::co_spawn(ex_, write_all(conn_, std::move(bytes)), asio::use_future);
    // Waits in slices so a viewer that stops reading cannot hold the task past its end.
    while (sending.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (stopped_.load() || conn_.is_closed()) return make_error("the viewer is gone");
    }
    return sending.get();
  }
  bool closed() override { return stopped_.load() || conn_.is_closed(); }
  void stop() { stopped_.store(true); }

 private:
  static wt::Task<Result<void>> write_all(wt::Session conn, std::vector<uint8_t> bytes) {
    auto stream = co_await conn.open_uni();
    if (!stream) co_return stream.error();
    if (auto wrote = co_await stream->write(bytes); !wrote) co_return wrote.error();
    co_return co_await stream->finish();
  }

  wt::Session conn_;
  asio::any_io_executor ex_;
  std::atomic<bool> stopped_{false};
};

LosslessSession::LosslessSession(wt::Session conn, asio::any_io_executor ex, std::shared_ptr<VideoSource> backend,
                                 std::shared_ptr<VideoServices> video, uint64_t viewer,
                                 std::shared_ptr<std::atomic<bool>> reset)
    : sink_(std::make_shared<SessionStreamSink>(std::move(conn), std::move(ex))) {
  if (!backend) return;
  LosslessTaskArgs args;
  args.viewer = viewer;
  args.reset = std::move(reset);
  args.backend = std::move(backend);
  args.sink = sink_;
  args.video = std::move(video);
  runner_ = std::make_unique<LosslessRunner>(std::move(args));
}

LosslessSession::~LosslessSession() {
  sink_->stop();
  runner_.reset();
}

}  // namespace quelt::session
