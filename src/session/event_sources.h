// The sources of a session's event loop: the timers, the frame and sound
// broadcasts, the pointer's changes, and the viewer's datagrams and streams. Each runs as a task of
// the session's group and hands what it gets to the loop, one event at a
// time, through one channel: the loop takes events in arrival order, so no
// source starves another.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <variant>
#include <vector>

#include "base/broadcast.h"
#include "base/task_group.h"
#include "capture/video_types.h"
#include "startup/neighbours.h"
#include "webtransport/webtransport.h"

namespace quelt {
class CursorWatch;
}

namespace quelt::session {

inline constexpr int kSourceRtt = 0;     // 8 ms
inline constexpr int kSourcePacing = 1;  // 100 ms
inline constexpr int kSourceWatchdog = 2;

struct Tick {
  int source = kSourceWatchdog;
};
struct FrameIn {
  FrameBroadcast::Received r;
};
struct AudioIn {
  Broadcast<RawSoundPacket>::Received r;
};
// The pointer's state changed (read it when handling: several changes may
// come as one).
struct CursorIn {};
struct DatagramIn {
  Result<std::vector<uint8_t>> d;
};
struct BidiIn {
  Result<wt::BidiStream> s;
};
struct UniIn {
  Result<wt::RecvStream> s;
};
using Event = std::variant<Tick, FrameIn, AudioIn, CursorIn, DatagramIn, BidiIn, UniIn>;
using Events = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Event)>;

class EventSources {
 public:
  EventSources(boost::asio::any_io_executor ex, Events& events, TaskGroup& group);
  // `catch_up`: a late tick is followed by the missed ones; otherwise the
  // next tick is a whole period after the late one.
  void start_timer(int source, std::chrono::milliseconds period, bool catch_up);
  void start_frames(FrameReceiver rx);
  void start_audio(Broadcast<RawSoundPacket>::Receiver rx);
  // Changes of the host's pointer state (cursor_thread.h), which outlives the sources.
  void start_cursor(CursorWatch& cursor);
  // Datagrams, bidirectional and one-way streams of the session.
  void start_session(const wt::Session& session);
  // Ends the sources that are not ended by the session's close: the timers
  // and the broadcast waits; closes the channel. Call on the loop's executor.
  void stop();

 private:
  using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  boost::asio::any_io_executor ex_;
  Events& events_;
  TaskGroup& group_;
  std::list<boost::asio::steady_timer> timers_;
  std::vector<std::shared_ptr<Wake>> wakes_;
};

}  // namespace quelt::session
