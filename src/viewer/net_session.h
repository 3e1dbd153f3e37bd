// Inside the viewer engine: one connection attempt (`viewer_net_loop`) and
// the state it keeps. Not for callers.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/task_group.h"
#include "viewer/assembler.h"
#include "viewer/decode.h"
#include "viewer/machine.h"
#include "viewer/net.h"
#include "viewer/ports.h"
#include "viewer/session_logic.h"
#include "viewer/shared.h"

namespace quelt::viewer::net {

struct DisplayMedia {
  explicit DisplayMedia(Instant now) : assembler(now) {}
  FrameAssembler assembler;
  DecoderSlot decoder;
};

// A passkey question on its own thread; withdrawn when this goes.
struct PasskeyQuestion {
  std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
  ~PasskeyQuestion() { dropped->store(true); }
};

// What one attempt leaves for the next: the pass the host issued, preferred
// over the saved one in the next hello, and the last viewport sent, sent
// again after the next welcome. Only the viewer task touches it.
struct CarriedOver {
  std::optional<std::string> pass;
  std::optional<messages::client::Viewport> viewport;
  bool went_live = false;  // the last attempt was welcomed
};

// The reason the host gives when it closes the session, if it does so within `limit`.
wt::Task<std::optional<std::string>> close_reason_within(wt::Session session, std::chrono::milliseconds limit);

// What a command the user interface sent while no session ran leaves for
// the next one: its video wish and its viewport.
void remember_dropped(CarriedOver& kept, ViewerShared& shared, const ViewerCommand& dropped);

// Everything one attempt holds; dropped when it ends.
struct Attempt {
  Attempt(CarriedOver& kept, boost::asio::any_io_executor ex) : carried(kept), tasks(ex) {}
  CarriedOver& carried;
  // The readers, the stream acceptor, uploads and sends end when the
  // attempt's end closes the link (a cancelled wait on a WebTransport
  // session hops to its strand, and that hop's cancellation can outlive the
  // wait); the state watcher's wait the end cancels.
  TaskGroup tasks;
  Target target;
  std::shared_ptr<ViewerShared> shared;
  std::shared_ptr<CommandQueue> commands;
  ViewerLink link;
  LinkSend control;
  LinkSend input;
  std::shared_ptr<Inbox> inbox;
  HelloCredentials creds;
  std::optional<ComputerIdentity> identity;  // for the welcome
  // Whether this computer is the one a saved token belongs to: a saved
  // computer whose identity matched, an https address a CA vouched for, or
  // a link through the rendezvous service (by the computer's own key).
  bool identity_proven = false;
  std::optional<std::string> rp_origin;  // the passkey prompt's origin
  std::vector<DisplayMedia> media;
  // The first display's decoder, made while the connection is for the size
  // this host sent last; the first display's once the hello is sent.
  DecoderSlot early_decoder;
  RttEstimate rtt;
  Instant start{};
  std::unique_ptr<SoundPort> player;
  bool sound_failed = false;
  std::unique_ptr<Microphone> mic;
  std::unique_ptr<PasskeyQuestion> passkey;  // the newest one; withdrawn when replaced or when the attempt ends
  std::optional<SessionEnd> end;

  double ms_since_start() const { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }
};

// One attempt: connect, hello, the running loop; how it ended.
wt::Task<SessionEnd> viewer_net_loop(Target target, std::shared_ptr<ViewerShared> shared,
                                     std::shared_ptr<CommandQueue> commands, CarriedOver& carried);

// The direct path up to the running loop; an end when it fails.
wt::Task<std::optional<SessionEnd>> viewer_connect(Attempt& a);
// The running loop until the session ends.
wt::Task<SessionEnd> viewer_run_loop(Attempt& a);
// One control message from the host (admission, welcome, codec, bitrate).
wt::Task<void> handle_host_message(Attempt& a, HostMessage msg);
// One datagram from the host.
void handle_datagram(Attempt& a, Bytes d);
// Sends what the reassemblers want sent and decodes what they completed.
void pump_video(Attempt& a);

EndFailed failed(std::string message, std::vector<std::string> causes = {});

}  // namespace quelt::viewer::net
