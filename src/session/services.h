// What a viewer session sees of the host: filled in by the host's start,
// faked in tests. Light on purpose: no Asio here.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/broadcast.h"
#include "capture/video_source.h"
#include "capture/video_types.h"
#include "messages/server_msg.h"
#include "startup/neighbours.h"

namespace quelt {
struct Settings;
struct CaptureSwitchHost;
class VideoServices;
class SoundProblem;
class MicPlayer;
std::shared_ptr<MicPlayer> mic_player_make();
class FleetOpenGrants;
std::shared_ptr<FleetOpenGrants> fleet_open_grants_make();
std::shared_ptr<VideoServices> video_services_make();
struct RecordingHost;
}  // namespace quelt
namespace quelt::rate {
class BitrateControl;
}

namespace quelt::computer {
struct QuestionBoard;
}  // namespace quelt::computer
namespace quelt::chats {
class ChatRegistry;
}  // namespace quelt::chats
namespace quelt::push {
class PushSender;
}  // namespace quelt::push
namespace quelt::tailscale {
class TailnetOwner;
}

namespace quelt::session {

class HostViewers;
std::shared_ptr<HostViewers> host_viewers_make();
struct SessionCounters;
struct HostCounts;
std::shared_ptr<HostCounts> host_counts_make();
struct NotificationLimits;
std::shared_ptr<NotificationLimits> notification_limits_make();
struct Admitted;
class SessionMedia;
struct SessionShared;
// Input injection and the clipboard as sessions reach them (host_input.h).
class InputService;
class ClipboardService;

// How long a session waits for what; tests shorten them.
struct SessionTimings {
  std::chrono::milliseconds watchdog_period{3'000};
  std::chrono::milliseconds quiet_limit{15'000};    // since the last datagram
  std::chrono::milliseconds control_limit{15'000};  // accept to control stream
  std::chrono::milliseconds signin_limit{300'000};  // accept to admission
  std::chrono::milliseconds hello_limit{15'000};
  std::chrono::milliseconds refusal_pause{200};
  std::chrono::milliseconds throttled_pause{1'000};  // a wrong sign-in past the limit
  std::chrono::milliseconds approval_limit{60'000};  // the person at the computer
  std::chrono::milliseconds passkey_limit{120'000};  // a guest's passkey answer
  std::chrono::milliseconds account_limit{180'000};  // the owner's account-passkey approval
  std::chrono::milliseconds account_poll{500};
  std::chrono::milliseconds recheck_period{10'000};  // a guest's access checked again
  std::chrono::milliseconds video_fallback{600};     // video without a viewport
  std::chrono::milliseconds first_viewport_limit{5'000};
};

struct SessionServices {
  // The encoded frames of every display, and the sound packets.
  FrameSender frames;
  Broadcast<RawSoundPacket>::Sender audio;
  std::shared_ptr<VideoSource> video;
  // What a viewer's choice of display or window switches (host_video.h);
  // none: such a choice is refused as the host not being ready.
  std::shared_ptr<const CaptureSwitchHost> capture_switch;
  // What the account's signed "open" commands left for waiting viewers (fleet/open_grant.h).
  std::shared_ptr<FleetOpenGrants> fleet_grants = fleet_open_grants_make();
  // Where the viewers' microphones play (mic.h): the host's one virtual microphone.
  std::shared_ptr<MicPlayer> mic_player = mic_player_make();
  // Why the host's sound capture isn't running; none without a capture thread (a test host).
  std::shared_ptr<const SoundProblem> sound_problem;
  // The host's video decisions and pointer (video_services.h); a test's own by default.
  std::shared_ptr<VideoServices> video_services = video_services_make();
  // What a viewer's recording records (host_video.h); none: recording answers that the host isn't ready.
  std::shared_ptr<const RecordingHost> recording;
  // The owner's access token now; empty when it cannot be read (matches nothing).
  std::function<std::string()> owner_token;
  // access.json, for passes and links.
  std::filesystem::path access_store;
  // Where uploads without a folder go; empty: the default downloads folder.
  std::filesystem::path downloads_dir;
  // Where viewers' `log` messages go; none: they are dropped.
  std::optional<std::filesystem::path> client_log;
  // The Host and Origin check of a session request: nothing, or the refusal reason.
  std::function<std::optional<std::string>(std::string_view authority, const std::optional<std::string_view>& origin)>
      origin_check;
  // Whether an admitted Origin is one of the host's own pages (the web
  // listener's); none: no page is. Other pages' wrong sign-ins count apart.
  std::function<bool(std::string_view authority, std::string_view origin)> own_page_origin;
  // The host's viewers (host_viewers.h): the list each session registers
  // in, the privacy screen, the connect requests; a test's own by default.
  std::shared_ptr<HostViewers> viewers = host_viewers_make();
  // The media side of each session (video pacing); `media_none` when empty.
  std::function<std::unique_ptr<SessionMedia>(const std::shared_ptr<SessionShared>&)> media;
  // The settings as they are now.
  std::function<Settings()> settings;
  std::shared_ptr<InputService> input;
  std::shared_ptr<ClipboardService> clipboard;
  SessionTimings timings;
  // The host's tailnet owner and its ready flag; none when the host keeps none.
  std::shared_ptr<::quelt::tailscale::TailnetOwner> tailnet;
  // This process is the sign-in-screen host.
  bool signin_host = false;
  // A quick-support session's host: guests come in under the "support" policy.
  bool support = false;
  // Lowers the shared bitrate target for a slow first viewer.
  std::function<void()> cap_slow_link;
  // What every viewer is told (clipboard changes, cursor shapes, chat and
  // annotations, window-closed notices); each session's pump forwards it.
  Broadcast<messages::ServerMsg>::Sender host_messages;
  // How many notifications on this computer each sending address may still raise.
  std::shared_ptr<NotificationLimits> notification_limits = notification_limits_make();
  // The host's one bitrate: the target the welcome tells, the viewers' reports.
  rate::BitrateControl* bitrate = nullptr;
  // Tests change an admitted viewer here (a guest's rights, an app link).
  std::function<void(Admitted&)> admitted_adjust;
  // The host's counts its sessions change (counters.h), and counters over
  // others a test may give instead.
  std::shared_ptr<HostCounts> counts = host_counts_make();
  const SessionCounters* counters = nullptr;
  // The agents' questions, told at the welcome and answered from viewers;
  // none: no agent asks anything.
  std::shared_ptr<computer::QuestionBoard> questions;
  // The way to the owner's devices (a join, a request to connect); none: they are not told.
  std::shared_ptr<const push::PushSender> push;
  // The host's agent chats, which outlive the sessions that start them; none: no chats.
  std::shared_ptr<chats::ChatRegistry> chats;
};

}  // namespace quelt::session
