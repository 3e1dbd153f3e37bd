// The web server and WebTransport endpoint of a host: the certificate and
// endpoints first, then the routes and the web listeners, then the accept
// loop for the rest of the process.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/broadcast.h"
#include "base/result.h"
#include "capture/cursor_source.h"
#include "capture/video_source.h"
#include "capture/video_types.h"
#include "clipboard/backend.h"
#include "input/injector.h"
#include "secrets/token.h"
#include "startup/neighbours.h"
#include "web/listen.h"
#include "web/router.h"

namespace boost::asio {
class io_context;
}

namespace quelt {

class VideoServices;
class SoundProblem;
namespace tailscale {
class TailnetOwner;
}
namespace computer {
struct QuestionBoard;
}
namespace session {
class HostViewers;
}
namespace push {
class PushSender;
}
namespace chats {
class ChatRegistry;
}
namespace session {
struct HostCounts;
}

struct WebServerOptions {
  std::filesystem::path web_dir;
  std::vector<web::ListenSocket> http_listeners;
  std::vector<web::ListenSocket> https_listeners;
  std::optional<std::vector<std::string>> listen;
  uint16_t wt_port = 0;
  // The configured web port, not necessarily the one a listener got: the
  // owner's other computers are probed on it.
  uint16_t http_port = 0;
  std::optional<std::string> wt_host;
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> cert_files;
  std::optional<std::string> status_url;
  std::optional<web::Router> test_router;  // test mode only
  // client.log: POST /log and viewers' `log` messages append to it.
  std::optional<std::filesystem::path> client_log;
  // What viewer sessions use of the host.
  FrameSender frames;
  Broadcast<RawSoundPacket>::Sender audio;
  std::shared_ptr<VideoSource> video;
  // The host's video services, whose capture flags `video` shares; none: fresh ones.
  std::shared_ptr<VideoServices> video_services;
  std::shared_ptr<const SoundProblem> sound_problem;  // none: the host captures no system sound
  // The counts its sessions keep, which its Opus thread reads; none: fresh ones.
  std::shared_ptr<session::HostCounts> counts;
  // The token file's folder holds the passes; the token is read through the reader.
  std::optional<std::filesystem::path> token_file;
  OwnerTokenReader owner_token;
  // Where viewers' uploads without a folder go.
  std::filesystem::path downloads_dir;
  // The tailnet owner every admission asks.
  std::shared_ptr<tailscale::TailnetOwner> tailnet;
  uint32_t bitrate = 0;  // the host's video bitrate ceiling, bits per second
  bool support = false;  // a quick-support session: no agent signs in, no MCP
  // The sign-in screen's host: no agents, no forwarded apps, no now-playing.
  bool signin_host = false;
  // Where viewers' input and clipboard go; none: they are dropped.
  std::shared_ptr<InputInjector> injector;
  std::shared_ptr<ClipboardBackend> clipboard;
  // What the cursor thread samples; none: it samples nothing.
  std::unique_ptr<CursorSource> cursor;
  // The agents' questions (agent_question_board), shared with the control socket.
  std::shared_ptr<computer::QuestionBoard> questions;
  // The way to the owner's devices (push_sender_of_host), shared with the control socket and the update check.
  std::shared_ptr<const push::PushSender> push;
  // The host's agent chats; the stop ends their children.
  std::shared_ptr<chats::ChatRegistry> chats;
  // The host's viewers, shared with the control socket and the tray; none: a list of the server's own.
  std::shared_ptr<session::HostViewers> viewers;
};

// The host's one way to the owner's devices: before each notification it
// forgets the devices subscribed with a way in that no longer holds (the
// token `owner_token` reads, the passes in the token file's folder, the
// access rules for guests).
std::shared_ptr<const push::PushSender> push_sender_of_host(std::optional<std::filesystem::path> token_file,
                                                            OwnerTokenReader owner_token);

// The host's one board of agent questions: told as a toast and pushed to the
// owner's devices; consent is refused while a guest viewer of `viewers` is connected.
std::shared_ptr<computer::QuestionBoard> agent_question_board(std::shared_ptr<const push::PushSender> push,
                                                              const std::shared_ptr<session::HostViewers>& viewers);

// Returns only with the error of a failed step; once the listeners serve it
// waits on WebTransport sessions for good.
boost::asio::awaitable<Result<void>> web_server_start(boost::asio::io_context& io, WebServerOptions options);

}  // namespace quelt
