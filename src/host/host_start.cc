#include "host/host_start.h"

#include <openssl/ssl.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iterator>
#include <system_error>

#include "agents/store.h"
#include "audio/capture.h"
#include "audio/mic_install.h"
#include "audio/opus_thread.h"
#include "base/atomic_file.h"
#include "base/blocking_pool.h"
#include "base/broadcast.h"
#include "base/ip.h"
#include "base/log.h"
#include "base/runtime.h"
#include "base/task_group.h"
#include "base/text.h"
#include "base/thread_owner.h"
#include "capture/video_types.h"
#include "chats/run.h"
#include "desktop/cursor.h"
#include "desktop/privacy_screen.h"
#include "fleet/assertion.h"
#include "fleet/fleet.h"
#include "host/desktop_start.h"
#include "host/host_tasks.h"
#include "host/standins.h"
#include "host/tailscale_start.h"
#include "host/web_start.h"
#include "ipc/names.h"
#include "ipc/server.h"
#include "messages/close_reasons.h"
#include "paths/paths.h"
#include "platform/local_socket.h"
#include "platform/logind.h"
#include "platform/uinput.h"
#include "platform/wol.h"
#include "secrets/token.h"
#include "secure/host_watch.h"
#include "service/service_url.h"
#include "session/counters.h"
#include "session/host_viewers.h"
#include "settings/keys.h"
#include "settings/store.h"
#include "startup/helpers.h"
#include "startup/lid_awake.h"
#include "startup/support_watch.h"
#include "state/host_messages.h"
#include "state/status.h"
#include "tailscale/cert.h"
#include "tailscale/identity.h"
#include "testmode/input.h"
#include "testmode/pattern.h"
#include "testmode/switch.h"
#include "update/check.h"
#include "update/install.h"
#include "video/cursor_thread.h"
#include "video/video_services.h"
#include "web/identity.h"
#include "web/listen.h"
#include "web/test_routes.h"

namespace quelt {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::string host_name_for(const std::optional<fs::path>& cert) {
  if (!cert) return "localhost";
  std::string stem = cert->stem().string();
  return stem.empty() ? std::string("localhost") : stem;
}

std::string status_url_for(const std::string& scheme, const std::string& name, bool https_listening,
                           bool serve_forwards_reachable, uint16_t http_port) {
  if (https_listening || serve_forwards_reachable) return scheme + "://" + name + "/";
  return scheme + "://" + name + ":" + std::to_string(http_port) + "/";
}

uint32_t video_fps(int32_t fps) { return fps < 1 ? 1u : static_cast<uint32_t>(fps); }

uint32_t video_bitrate(int64_t bits_per_second) {
  if (bits_per_second < 1) return 1;
  return bits_per_second > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bits_per_second);
}

HostPlan host_plan(const HostOptions& options, const std::vector<std::string>& setting_bind,
                   const HostStartFacts& facts) {
  HostPlan plan;
  plan.test = options.test;
  plan.support = facts.support;
  plan.signin_host = facts.signin_host;
  plan.watch_secure_desktop = !options.test && !facts.signin_host;
  if (options.cert && options.key) plan.given_cert = std::make_pair(*options.cert, *options.key);
  plan.fetch_tailscale_cert = !plan.given_cert && !options.test;
  plan.watch_tailscale_cert = (facts.signin_host || facts.supervised) && !options.test && !facts.support;
  plan.bind = options.bind.empty() ? setting_bind : options.bind;
  plan.capture_bitrate = static_cast<int64_t>(options.mbps) * 1'000'000;
  plan.fps = video_fps(options.fps);
  plan.bitrate = video_bitrate(plan.capture_bitrate);
  return plan;
}

namespace {

// The first display's capture; a display that sleeps (or a session still
// coming up) is nudged awake with a pointer move there and back, and tried
// again every 2 s until it opens.
asio::awaitable<Result<void>> capture_open_waking(VideoSource& capture, InputInjector* injector) {
  asio::steady_timer wait(co_await asio::this_coro::executor);
  for (;;) {
    auto opened = capture.open_capture(CaptureTarget::single(0));
    if (opened) co_return Result<void>();
    spdlog::warn("{}; waking displays and retrying", opened.message());
    if (injector != nullptr) {
      injector->handle_event(MouseMoveBy{1, 0});
      injector->handle_event(MouseMoveBy{-1, 0});
    }
    wait.expires_after(std::chrono::seconds(2));
    auto [ec] = co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return make_error("the host stopped before the display could be captured");
  }
}

// The configuration folder holds the token and the keys, each file of it
// the owner's alone; a folder made open to others (by hand, or by an older
// version) is narrowed to the owner's too.
void config_dir_narrow() {
  const fs::path dir = config_dir();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 077) == 0) return;
  if (::chmod(dir.c_str(), 0700) != 0) {
    spdlog::warn("configuration folder {}: can't narrow its mode {:o} to 700: {}", dir.string(), st.st_mode & 0777,
                 std::strerror(errno));
    return;
  }
  spdlog::info("configuration folder {}: mode {:o} narrowed to 700", dir.string(), st.st_mode & 0777);
}

// Folders and logging first: nothing is logged before host.log is open.
Result<InstallDirs> host_groundwork(const HostOptions& args) {
  InstallDirs dirs = install_dirs_default(args.web_dir, args.log_dir);
  if (auto logged = log_init_host(dirs.log_dir); !logged) return logged.error();
  config_dir_narrow();
  // What writers killed in the middle of a write left of their temporary files.
  static constexpr std::string_view kFixedTemps[] = {"settings.tmp", "agents.json.tmp",     "push.tmp", "status.tmp",
                                                     "groups.tmp",   "privacy-restore.tmp", "token.tmp"};
  if (const size_t swept = temp_files_sweep(config_dir()) + temp_files_sweep_named(config_dir(), kFixedTemps);
      swept != 0) {
    spdlog::info("configuration folder: removed {} temporary file(s) left by ended writers", swept);
  }
  // A grant's line whose change a stop cut off is said not to be done.
  agents_store_settle_at_start();
  OPENSSL_init_ssl(0, nullptr);
  if (args.test) {
    test_mode_enable();
    spdlog::info("TEST MODE: test pattern, recorded input, in-memory clipboard");
  }
  // Held from here to the end of the process: viewers may come at any time.
  keep_awake(args.test);
  return dirs;
}

HostStartFacts host_facts(const HostOptions& args) {
  HostStartFacts facts;
  facts.signin_host = args.signin_host;
  facts.supervised = std::getenv("QUELT_SUPERVISED") != nullptr;
  facts.support = std::getenv("QUELT_SUPPORT") != nullptr;
  if (facts.support) {
    spdlog::info("quick support session: {}", config_dir().string());
    support_watch_parent(true);
  }
  return facts;
}

// Where the host listens and the address it publishes.
struct Listeners {
  std::optional<standin::CertPair> cert;
  std::optional<std::vector<std::string>> listen;  // none: the default addresses
  std::vector<web::ListenSocket> http;
  std::vector<web::ListenSocket> https;
  std::string url;
};

asio::awaitable<Result<Listeners>> host_listeners(asio::io_context& io, const HostOptions& args, const HostPlan& plan,
                                                  std::shared_ptr<session::HostViewers> viewers) {
  Listeners out;
  out.cert = plan.given_cert;
  if (plan.fetch_tailscale_cert) {
    auto fetch = tailscale::tailscale_fetch_cert(config_dir() / "certs");
    out.cert = co_await std::move(fetch);
  }
  if (!out.cert && plan.watch_tailscale_cert) tailscale_cert_watch_spawn(io, std::move(viewers));
  const auto& cert = out.cert;
  const std::string host_name = host_name_for(cert ? std::optional<fs::path>(cert->first) : std::nullopt);
  const std::string scheme = cert ? "https" : "http";

  auto bind = parse_listen_address_list(plan.bind);
  if (!bind) co_return bind.error();
  std::vector<std::string> tailscale_addrs;
  if (std::find(bind->begin(), bind->end(), "tailscale") != bind->end()) {
    auto asking = tailscale_listen_addresses();
    auto addrs = co_await std::move(asking);
    if (!addrs) co_return addrs.error();
    tailscale_addrs = std::move(*addrs);
  }
  auto validated = web::listen_addrs_validate(*bind, tailscale_addrs);
  if (!validated) co_return validated.error();
  if (!validated->empty()) out.listen = std::move(*validated);
  spdlog::info("listening on {}", bind_list_text(out.listen));

  // The IPv6 twins of the loopback and wildcard addresses too: a browser's
  // "localhost" may go to [::1] first, and there another program would
  // take the page's token.
  bool loopback_ours = true;
  auto add_counterparts = [&](std::vector<web::ListenSocket>& sockets, uint16_t port) {
    auto beside = web::tcp_listen_counterparts(out.listen, port);
    for (auto& s : beside.sockets) sockets.push_back(std::move(s));
    for (const auto& taken : beside.taken) {
      spdlog::warn("web: {}: open http://127.0.0.1:{}/ here, not localhost, which may reach another program", taken,
                   port);
    }
    loopback_ours = loopback_ours && !beside.loopback_taken;
  };
  if (cert) {
    auto resolved = web::listen_addrs_resolve(out.listen, args.https_port);
    if (!resolved) co_return resolved.error();
    out.https = std::move(*resolved);
    if (!out.https.empty()) add_counterparts(out.https, out.https.front().port());
  }
  auto picked = web::tcp_port_pick(out.listen, args.http_port);
  if (!picked) co_return picked.error();
  const uint16_t http_port = picked->empty() ? 0 : picked->front().port();
  if (http_port == 0) co_return make_error("can't read the web listener's address");
  if (http_port != args.http_port) {
    spdlog::warn("port {} is in use; serving the web client on {}", args.http_port, http_port);
  }
  out.http = std::move(*picked);
  add_counterparts(out.http, http_port);
  bool serve_reachable = false;
  if (cert) {
    // Without a Tailscale answer the host counts as not forwarded to.
    auto check = tailscale_serve_check(http_port, out.listen);
    serve_reachable = co_await std::move(check) && web::bind_reaches_loopback4(out.listen);
  }
  const std::string named = host_name == "localhost" && !loopback_ours ? std::string("127.0.0.1") : host_name;
  out.url = status_url_for(scheme, named, !out.https.empty(), serve_reachable, http_port);
  co_return out;
}

// What viewers see and drive: the test pattern and recorders, or the desktop.
struct Desk {
  std::shared_ptr<VideoSource> capture;
  std::shared_ptr<InputInjector> injector;
  std::shared_ptr<ClipboardBackend> clipboard;
  std::shared_ptr<X11Clipboard> desktop_clipboard;  // none in test mode
  std::shared_ptr<SoundProblem> sound_problem;      // none in test mode: no sound capture
  bool idle = false;                                // captured only while someone holds it
};

asio::awaitable<Result<Desk>> host_desk(const HostOptions& args, const HostPlan& plan, FrameSender frames,
                                        AudioChannel::Sender audio, std::shared_ptr<VideoGlobals> flags,
                                        std::shared_ptr<const session::HostViewers> viewers) {
  Desk desk;
  if (args.test) {
    desk.injector = std::make_shared<TestInjector>();
    desk.clipboard = std::make_shared<TestClipboard>();
    auto pattern = testmode_start_pattern(frames, plan.fps, plan.bitrate, std::move(flags));
    if (auto opened = pattern->open_capture(CaptureTarget::single(0)); !opened) co_return opened.error();
    desk.capture = pattern;
    testmode_audio_spawn(
        [audio](RawSoundPacket packet) mutable {
          audio.send(std::move(packet));
          return true;  // the host keeps the channel for its whole life
        },
        // The tone is for viewers: with none connected it waits.
        [viewers = std::move(viewers)] { return !viewers->list.subscribe().current()->empty(); });
    co_return desk;
  }
  DesktopOptions options;
  options.video.scale = args.scale;
  options.video.fps_cap = plan.fps;
  options.video.initial_bitrate = plan.bitrate;
  options.video.on_idle = status_set_idle;
  options.share_clipboard = !plan.signin_host;
  options.globals = std::move(flags);
  auto started = desktop_start(frames, std::move(options));
  if (!started) co_return started.error();
  desk.capture = started->capture;
  // The first display is what a viewer sees until it picks another.
  if (auto opened = co_await capture_open_waking(*desk.capture, started->injector.get()); !opened) {
    co_return opened.error();
  }
  desk.sound_problem = std::make_shared<SoundProblem>();
  audio_start_capture_thread(audio, desk.sound_problem);
  // A microphone installed before is gone once the sound server restarted.
  boost::asio::post(blocking_executor(), [] { mic_restore_installed(); });
  // Displays a host that ended with its privacy screen up left black.
  privacy_screen_restore_leftover();
  desk.injector = started->injector;
  desk.clipboard = started->clipboard;
  desk.desktop_clipboard = std::move(started->clipboard);
  spdlog::info("input: viewers' keys and pointer go to the desktop");
  if (auto pads = uinput_check(); !pads) spdlog::info("game controllers: off ({})", pads.message());
  desk.idle = true;
  co_return desk;
}

// The control socket, the lid and the update check: a sign-in host has none.
// The socket's path once it serves.
std::optional<fs::path> host_local_services(asio::io_context& io, const HostOptions& args,
                                            const std::shared_ptr<computer::QuestionBoard>& questions,
                                            const std::shared_ptr<const push::PushSender>& push,
                                            std::shared_ptr<session::HostViewers> viewers) {
  if (args.signin_host) return std::nullopt;
  if (!args.test) lid_thread_spawn();
  update::update_check_init(host_tasks(io), push);
  // The signal's own path: the answer is written before the stop begins.
  auto stop = [] { ::kill(::getpid(), SIGTERM); };
  auto pipe = ipc::ipc_server_start(io, ipc::ControlHost{questions, push, stop, std::move(viewers)});
  if (!pipe) {
    spdlog::warn("CLI socket: {}", log_escape(pipe.message()));
    status_set_control_problem(pipe.message());
    return std::nullopt;
  }
  return *pipe;
}

// What the stop on a signal reaches of a host that may still be starting.
struct HostLife {
  // The host's chats live as long as the process: their tasks may outlive every session.
  std::shared_ptr<chats::ChatRegistry> chats = std::make_shared<chats::ChatRegistry>();
  // Its viewers, their privacy screen and connect requests, reached by every part of it.
  std::shared_ptr<session::HostViewers> viewers = session::host_viewers_make();
  std::mutex mu;
  std::shared_ptr<InputInjector> injector;  // the desktop's, once it is up
  std::optional<fs::path> control_socket;   // served by this host, removed at its stop
};

asio::awaitable<Result<void>> host_start(asio::io_context& io, HostOptions args, HostReady ready,
                                         std::shared_ptr<HostLife> life) {
  auto dirs = host_groundwork(args);
  if (!dirs) co_return dirs.error();
  // A second host of one folder would take other ports and write over the
  // first's status, while the commands still reach the first.
  if (!args.signin_host) {
    if (auto served = ipc::ipc_folder_served_by_another()) {
      co_return make_error(*served +
                           ": stop that one first (quelt status names its pid), or give this one a folder of its own "
                           "(QUELT_CONFIG_DIR)");
    }
  }
  const HostStartFacts facts = host_facts(args);
  const std::filesystem::path downloads = downloads_dir_pick(args.downloads_dir);
  Settings settings = settings_load();
  const HostPlan plan = host_plan(args, settings.bind, facts);

  // Receivers subscribe later; until then values sent are dropped.
  FrameSender frames = FrameBroadcast::make(8);
  AudioChannel::Sender audio = AudioChannel::make(kAudioChannelCapacity);
  // What the host's sessions count; the Opus thread encodes while they listen.
  auto counts = session::host_counts_make();
  opus_start_thread(audio, std::shared_ptr<const std::atomic<uint32_t>>(counts, &counts->opus_listeners));
  // The decisions on viewers' video wishes, and the capture's flags they share with pacing.
  auto video = video_services_make();
  if (plan.watch_secure_desktop) secure_watch_start(frames, video->capture);
  if (plan.signin_host) {
    spdlog::info("sign-in host: the sign-in screen, until someone signs in (screen, keyboard and mouse only)");
  }
  auto token = token_load_or_create(args.token_file);
  if (!token) co_return token.error();

  auto listening = host_listeners(io, args, plan, life->viewers);
  auto listeners = co_await std::move(listening);
  if (!listeners) co_return listeners.error();
  status_start(listeners->url);
  if (!args.bind.empty()) status_set_bind(text::join(args.bind, ", "));

  auto opening = host_desk(args, plan, frames, audio, video->capture, life->viewers);
  auto desk = co_await std::move(opening);
  if (!desk) co_return desk.error();
  {
    std::lock_guard lock(life->mu);
    life->injector = desk->injector;
  }
  auto owner_start = tailnet_owner_start(args.test);
  std::shared_ptr<tailscale::TailnetOwner> owner = co_await std::move(owner_start);
  // The one reader of the owner's token, for every check and derivation.
  const OwnerTokenReader owner_token = owner_token_reader(args.token_file);
  status_set_capturing(true);
  status_set_idle(desk->idle);
  // The way to the owner's devices and the agents' questions, for the web
  // routes, the control socket and the update check alike.
  auto push = push_sender_of_host(args.token_file, owner_token);
  auto questions = agent_question_board(push, life->viewers);
  if (ready) ready(HostReadyParts{push, desk->desktop_clipboard, life->viewers});
  if (auto socket = host_local_services(io, args, questions, push, life->viewers)) {
    std::lock_guard lock(life->mu);
    life->control_socket = std::move(socket);
  }
  std::optional<web::Router> test_routes;
  if (args.test) {
    auto hooks = standin::test_route_hooks(life->viewers->approvals, downloads);
    hooks.announce = [](messages::ServerMsg msg) { host_messages_send(std::move(msg)); };
    test_routes = testmode_router(std::move(hooks));
  }

  // The token never reaches the log; the address is all a person needs.
  spdlog::info("configuration folder {}", config_dir().string());
  spdlog::info("open {}", listeners->url);
  // /config.json publishes the addresses: read them before the first request.
  if (!args.test) wol_thread_spawn();
  fleet_report_thread_spawn();
  WebServerOptions server;
  server.web_dir = dirs->web_dir;
  server.http_listeners = std::move(listeners->http);
  server.https_listeners = std::move(listeners->https);
  server.listen = listeners->listen;
  server.wt_port = args.wt_port;
  server.http_port = args.http_port;
  server.wt_host = args.wt_host;
  server.cert_files = listeners->cert;
  server.status_url = listeners->url;
  server.test_router = std::move(test_routes);
  server.client_log = client_log_path(dirs->log_dir);
  server.frames = frames;
  server.audio = audio;
  server.video = desk->capture;
  server.video_services = std::move(video);
  server.sound_problem = std::move(desk->sound_problem);
  server.counts = std::move(counts);
  server.token_file = args.token_file;
  server.owner_token = owner_token;
  server.downloads_dir = downloads;
  server.tailnet = owner;
  server.bitrate = plan.bitrate;
  server.support = plan.support;
  server.signin_host = plan.signin_host;
  server.injector = std::move(desk->injector);
  server.clipboard = std::move(desk->clipboard);
  server.questions = std::move(questions);
  server.push = std::move(push);
  server.chats = life->chats;
  server.viewers = life->viewers;
  server.cursor = cursor_source_pick(args.test ? nullptr : x11_cursor_source(std::nullopt));
  co_return co_await web_server_start(io, std::move(server));
}

// The supervisor and a terminal stop a host with a signal. The host's own
// tasks are ended and its threads told to stop and joined, within a deadline
// that keeps the whole stop under 3 s; then the process ends at once, with
// whatever a thread deaf to the stop still held.
constexpr auto kThreadsStopDeadline = std::chrono::milliseconds(2000);

// The rest of the stop: the host's tasks and threads, then the process.
[[noreturn]] void stop_now(const std::shared_ptr<chats::ChatRegistry>& chats, std::optional<fs::path> control_socket) {
  // The person at the computer first: the displays and their input back.
  privacy_screen_stop();
  // The chats' children die with this process; what they started goes too.
  chats::chat_runs_end_all(*chats);
  host_tasks_end();
  const auto left = host_threads().stop(kThreadsStopDeadline);
  // Tasks of peers and sessions end with them, and the pools' and the
  // runtime's threads with the process: counts for the log.
  const size_t tasks = task_groups_running();
  std::error_code unread;
  const auto threads = std::distance(fs::directory_iterator("/proc/self/task", unread), fs::directory_iterator());
  if (left.empty()) {
    spdlog::info("stopped: every thread the host owns ended; {} thread(s) and {} task(s) end with the process", threads,
                 tasks);
  } else {
    spdlog::warn("stopped: {} thread(s) the host owns still running: {}", left.size(), text::join(left, ", "));
  }
  // Its lock still held: no other host's files are taken.
  if (control_socket) local_listener_files_remove(*control_socket);
  spdlog::shutdown();
  std::_Exit(0);
}

// Each viewer's session is closed with the stop's reason, so that viewers
// say so at once and try again rather than wait out their idle limit; the
// stop goes on once the sessions are gone, or after this at most.
constexpr auto kSessionsCloseWait = std::chrono::milliseconds(600);

void stop_after_sessions(std::shared_ptr<asio::steady_timer> timer, std::shared_ptr<const session::HostViewers> viewers,
                         std::chrono::steady_clock::time_point until, std::function<void()> then) {
  if (viewers->list.size() == 0 || std::chrono::steady_clock::now() >= until) return then();
  timer->expires_after(std::chrono::milliseconds(20));
  timer->async_wait([timer, viewers, until, then = std::move(then)](const boost::system::error_code&) mutable {
    stop_after_sessions(std::move(timer), std::move(viewers), until, std::move(then));
  });
}

void stop_on_signals(asio::io_context& context, std::shared_ptr<HostLife> life) {
  auto signals = std::make_shared<asio::signal_set>(context, SIGTERM, SIGINT);
  signals->async_wait([signals, life, &context](const boost::system::error_code& ec, int number) {
    if (ec) return;
    spdlog::info("stopping on signal {}", number);
    std::shared_ptr<InputInjector> injector;
    std::optional<fs::path> control_socket;
    {
      std::lock_guard lock(life->mu);
      injector = life->injector;
      control_socket = life->control_socket;
    }
    desktop_release_input(injector.get());
    life->viewers->list.refuse_new();
    life->viewers->list.close_all(0, messages::kCloseHostStopped);
    auto timer = std::make_shared<asio::steady_timer>(context);
    stop_after_sessions(timer, life->viewers, std::chrono::steady_clock::now() + kSessionsCloseWait,
                        [life, control_socket] { stop_now(life->chats, control_socket); });
  });
}

// A common default soft limit of 1024 descriptors is far below what the
// system lets this user have: idle connections opened at will would take
// them all. Raised to the hard limit, at most 65536 (children inherit it).
void descriptor_limit_raise() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t want = std::min<rlim_t>(limit.rlim_max, 65536);
  if (limit.rlim_cur >= want) return;
  limit.rlim_cur = want;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

Result<void> host_run(const HostOptions& args, Runtime& runtime, HostReady ready) {
  descriptor_limit_raise();
  auto life = std::make_shared<HostLife>();
  stop_on_signals(runtime.context(), life);
  std::future<Result<void>> done =
      asio::co_spawn(runtime.context(), host_start(runtime.context(), args, std::move(ready), life), asio::use_future);
  return done.get();
}

}  // namespace quelt
