// Small tasks that run beside a viewer's control loop: the periodic re-check
// of a guest's access, the one writer of the control stream, the video start
// when no viewport comes, the delayed now-playing state, the microphone
// set-up, one agent-chat request and the clipboard picture for the viewer.
// They run in the session's task group (base/task_group.h): those that wait on a
// clock are cut short when the session ends, the others end by themselves.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "access/records.h"
#include "base/broadcast.h"
#include "base/result.h"
#include "messages/chats.h"
#include "messages/server_msg.h"
#include "session/shared.h"
#include "session/to_viewer.h"
#include "webtransport/webtransport.h"

namespace quelt::chats {
class ChatRegistry;
}  // namespace quelt::chats

namespace quelt::session {

using HostMessages = Broadcast<messages::ServerMsg>::Receiver;

// Every `period` (10 s) runs `check` while the connection lives; when it
// fails, logs "{addr}: guest access ended" and closes the connection with
// code 1 and "access ended".
boost::asio::awaitable<void> recheck_loop(wt::Session conn, std::string addr, std::function<bool()> check,
                                          std::chrono::milliseconds period);
// A guest pass: the access store, read afresh, must still hold the pass.
boost::asio::awaitable<void> grant_recheck_task(wt::Session conn, std::string addr, std::filesystem::path store,
                                                std::string token, std::chrono::milliseconds period);
// A tailnet guest: the rules must still give exactly the admitted scope.
boost::asio::awaitable<void> acl_recheck_task(wt::Session conn, std::string addr, std::string login, Scope scope,
                                              std::function<std::optional<Scope>(const std::string&)> rules,
                                              std::chrono::milliseconds period);

// What the pump lets through to this viewer.
// What an agent did reaches owners only.
bool pump_passes(const messages::ServerMsg& msg, bool clipboard, bool cursor_on, bool owner = true);

// Writes every message of `to_viewer` and of the host-wide broadcast (when
// there is one) to the control stream, the two sources taken in random order
// when both are ready. Ends when `to_viewer` is closed and drained, when the
// broadcast closes, or at a write error, which also ends the session. A
// message over the frame limit is left out with a log line.
boost::asio::awaitable<void> to_viewer_pump(wt::SendStream send, ToViewerReceiver to_viewer,
                                            std::optional<HostMessages> host, bool clipboard,
                                            std::shared_ptr<SessionShared> shared, bool owner);

// This session's hold on capture (none for a source that always captures).
void capture_hold_acquire(SessionShared& shared);

// After `delay` (600 ms): when no viewport moved `video_state` yet, moves it
// from 0 to 2, holds capture and, while no stream started, asks every display
// for a key frame.
boost::asio::awaitable<void> video_start_fallback(std::shared_ptr<SessionShared> shared,
                                                  std::chrono::milliseconds delay);

// Queues `nowPlaying` with the snapshot taken at the start, `delay` (3 s) later.
boost::asio::awaitable<void> now_playing_delayed_send(json::Any snapshot, ToViewerSender to_viewer,
                                                      std::chrono::milliseconds delay);

// How the microphone set-up installs and looks for the device; the checks
// run `limit` times, `interval` apart.
struct MicSetup {
  std::function<Result<std::string>()> install;
  std::function<bool()> device_present;
  uint32_t limit = 300;
  std::chrono::milliseconds interval{2'000};
};
MicSetup mic_setup_default();
boost::asio::awaitable<void> session_mic_setup(ToViewerSender to_viewer, MicSetup setup);

// Carries out one agent-chat request; its failure is told as `error`.
boost::asio::awaitable<void> session_chat_task(std::shared_ptr<chats::ChatRegistry> registry,
                                               messages::ClientChat request, ToViewerSender to_viewer);

// Reads the host clipboard's picture as PNG bytes (blocking): nothing when
// there is none.
using ClipboardPngReader = std::function<Result<std::optional<std::string>>()>;
inline constexpr uint64_t kClipboardImageMax = 8'388'608;
// A clipboard picture's stream head (`messages::stream_head`).
std::string clipboard_image_head(uint64_t size, std::optional<uint32_t> id);
boost::asio::awaitable<void> clipboard_image_send(wt::Session conn, ClipboardPngReader read, std::optional<uint32_t> id,
                                                  ToViewerSender to_viewer);

}  // namespace quelt::session
