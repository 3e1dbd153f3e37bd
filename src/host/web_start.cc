#include "host/web_start.h"

#include "rate/bitrate.h"
#include "session/media_video.h"
#include "session/mic_presence.h"
#include "session/push_act.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include <boost/asio/io_context.hpp>

#include "access/passes.h"
#include "access/store.h"
#include "admin/router.h"
#include "base/client_log.h"
#include "base/clock.h"
#include "base/ip.h"
#include "base/thread_owner.h"
#include "chats/registry.h"
#include "computer/gate.h"
#include "computer/guards.h"
#include "computer/questions.h"
#include "computer/routes.h"
#include "computer/services.h"
#include "desktop/local_input.h"
#include "files/raw_route.h"
#include "forward/app_origin.h"
#include "forward/routes.h"
#include "host/host_tasks.h"
#include "host/support_cleanup.h"
#include "input/gamepad.h"
#include "mcp/http_endpoint.h"
#include "nearby/announce.h"
#include "oauth/http.h"
#include "oauth/pending.h"
#include "oauth/routes.h"
#include "paths/paths.h"
#include "platform/restart.h"
#include "push/deliver.h"
#include "push/prune.h"
#include "remote/bridge.h"
#include "remote/introducer.h"
#include "scim/revoke.h"
#include "scim/router.h"
#include "secrets/digest.h"
#include "secrets/token.h"
#include "session/admission.h"
#include "session/blocking.h"
#include "session/host_input.h"
#include "session/host_video.h"
#include "session/host_viewers.h"
#include "session/notify.h"
#include "session/now_playing_task.h"
#include "session/session_task.h"
#include "session/shared.h"
#include "session/standins.h"
#include "session/upload_streams.h"
#include "session/wt_session.h"
#include "settings/forward_address.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "signin/acl_api.h"
#include "signin/ldap_route.h"
#include "signin/oidc_routes.h"
#include "state/host_messages.h"
#include "state/once_values.h"
#include "state/status.h"
#include "tailscale/identity.h"
#include "tailscale/machines.h"
#include "tailscale/status.h"
#include "testmode/switch.h"
#include "update/install.h"
#include "video/cursor_thread.h"
#include "video/video_services.h"
#include "web/assembly.h"
#include "web/client_log_route.h"
#include "web/identity.h"
#include "web/machines_route.h"
#include "web/origin.h"
#include "web/origin_names.h"
#include "webtransport/wt_listen.h"

namespace quelt {

namespace asio = boost::asio;

namespace {

// What every viewer session sees of this host.
std::shared_ptr<session::SessionServices> session_services(const WebServerOptions& o, rate::BitrateControl& bitrate) {
  auto services = std::make_shared<session::SessionServices>();
  if (o.video_services) services->video_services = o.video_services;
  services->media = [&bitrate,
                     video = services->video_services](const std::shared_ptr<session::SessionShared>& shared) {
    return session::media_video(shared, bitrate, video);
  };
  services->frames = o.frames;
  services->audio = o.audio;
  services->sound_problem = o.sound_problem;
  if (o.counts) services->counts = o.counts;
  services->video = o.video;
  services->owner_token = [read = o.owner_token]() {
    // Read at each admission, so a changed token counts at once; unreadable matches nothing.
    auto token = read ? read() : std::nullopt;
    return token ? *token : std::string();
  };
  services->access_store = access_store_path();
  services->downloads_dir = o.downloads_dir;
  services->client_log = o.client_log;
  services->questions = o.questions;
  services->push = o.push;
  // The chats' notices go the host's way to the owner's devices too.
  services->chats = o.chats;
  if (o.chats) {
    o.chats->set_push([push = o.push](const std::string& title, const std::string& body, const std::string& tag) {
      push->notify(title, body, tag);
    });
  }
  services->origin_check = [](std::string_view authority, const std::optional<std::string_view>& origin) {
    return web::origin_check_wt(authority, origin);
  };
  std::vector<web::PageListener> pages;
  for (const auto* set : {&o.http_listeners, &o.https_listeners}) {
    for (const auto& listener : *set) pages.push_back({listener.address(), listener.port()});
  }
  services->own_page_origin = [pages](std::string_view authority, std::string_view origin) {
    return web::origin_is_own_page(authority, origin, pages);
  };
  if (o.viewers) services->viewers = o.viewers;
  services->settings = [] { return settings_load(); };
  // Whether the virtual microphone is there, known before the first viewer comes.
  session::mic_presence().refresh();
  if (o.injector) {
    auto input = std::make_shared<session::InputService>(o.injector);
    // Game pads go to the virtual pads of each viewer (sessions in test mode
    // record them instead and never call these).
    input->gamepad_event = [](uint64_t session, const Gamepad& event) { gamepad_handle_event(session, event); };
    input->gamepad_release = [](uint64_t session) { gamepad_release_viewer(session); };
    services->input = std::move(input);
  }
  if (o.clipboard) services->clipboard = std::make_shared<session::ClipboardService>(o.clipboard);
  services->tailnet = o.tailnet;
  services->signin_host = o.signin_host;
  services->support = o.support;
  services->cap_slow_link = [&bitrate] { bitrate.bitrate_cap_slow_link(); };
  services->bitrate = &bitrate;
  // What every viewer is told; a slow session loses the oldest of these.
  services->host_messages = Broadcast<messages::ServerMsg>::make(64);
  services->viewers->privacy.announce_to(
      [sender = services->host_messages](messages::ServerMsg msg) mutable { sender.send(std::move(msg)); });
  return services;
}

// The process-wide channel (the clipboard watcher, the test routes) reaches
// viewers through the sessions' broadcast; relayed as each message is sent.
void host_messages_relay(Broadcast<messages::ServerMsg>::Sender to_sessions) {
  struct Relay {
    HostMessageBroadcast::Receiver from = host_messages_subscribe();
    Broadcast<messages::ServerMsg>::Sender to;
    std::mutex mu;  // keeps relayed messages in the order they were taken
  };
  static Relay* relay = new Relay{host_messages_subscribe(), std::move(to_sessions), {}};
  relay->from.set_notify([] {
    std::lock_guard lock(relay->mu);
    for (;;) {
      auto got = relay->from.try_recv();
      if (got.status == HostMessageBroadcast::Status::kLagged) continue;
      if (got.status != HostMessageBroadcast::Status::kValue) return;
      if (*got.value) relay->to.send(**got.value);
    }
  });
}

// This computer announced to nearby ones, once its listeners are up.
void nearby_announce_start(asio::io_context& io, const std::optional<std::vector<std::string>>& bind, uint16_t port,
                           bool given_cert, const std::optional<std::string>& cert_name, bool signin_host,
                           bool support) {
  if (!nearby::nearby_bind_reachable(bind)) return;
  if (given_cert && !cert_name) {
    spdlog::info("nearby: not announcing (no name known for the certificate; pass --wt-host)");
    return;
  }
  nearby::AnnounceOptions options;
  options.port = port;
  if (given_cert) options.tls = cert_name;
  options.display_name = [] { return web::computer_display_name(); };
  nearby::nearby_spawn_announce(host_tasks(io), std::move(options), signin_host, support);
}

// Where the bridge of a remote browser reaches this computer's own
// WebTransport endpoint: the first address it is bound to, loopback for
// every address.
std::string local_wt_address(const std::optional<std::vector<std::string>>& bind) {
  if (bind) {
    for (const auto& a : *bind) {
      auto ip = ip_parse(a);
      if (ip && a != "0.0.0.0" && ip_text(*ip) != "::") return ip_text(*ip);
    }
  }
  return "127.0.0.1";
}

void introducer_start(TaskGroup& tasks, rtc::BridgeEndpoint local_wt, rtc::BridgeStarter bridge,
                      std::shared_ptr<FleetOpenGrants> grants, std::shared_ptr<session::HostViewers> viewers) {
  remote::IntroducerOptions options;
  // A manager's "update_quelt" starts the background update; an "open" leaves
  // its grant where the sessions' admission takes it.
  options.work = remote::introducer_default_work(std::move(bridge),
                                                 FleetHostActions{update::update_start_background, std::move(grants)});
  auto restart = options.work.restart;
  options.work.restart = [restart, viewers = std::move(viewers)](FleetAfterStep after) {
    if (after == FleetAfterStep::kRestartHost && !test_mode_enabled()) {
      auto done = power_restart_host([viewers] { viewers->list.disconnect_all(); });
      (void)done;  // can't fail
      return;
    }
    restart(after);
  };
  tasks.spawn_until_end(remote::introducer_loop(std::move(local_wt), std::move(options)));
}

// What agents act through: the displays and the viewers' own input lock.
std::shared_ptr<computer::AgentServices> agent_services(const WebServerOptions& o,
                                                        const session::SessionServices& services) {
  auto agents = std::make_shared<computer::AgentServices>();
  computer::ComputerContext& context = agents->context;
  context.displays = o.video;
  context.video = services.video_services;
  context.recording = services.recording;
  if (auto input = services.input) {
    context.with_input = [input](const std::function<void(InputInjector&)>& fn) {
      input->locked([&](InputInjector& injector) { fn(injector); });
    };
  }
  context.last_viewer_input_ms = [counts = services.counts] { return counts->last_input_ms.load(); };
  // The person at the keyboard: the input-hook helper starts at the first
  // question; without it only viewers' input and the pause hold agents back.
  if (!test_mode_enabled()) {
    context.local_input_recent = [] {
      if (!local_input_watch_start()) return false;
      const auto last = local_input_last_ms();
      return last && computer::input_is_recent(*last, unix_time_ms());
    };
  }
  // A test host has no desktop to read: its answers go without `now`.
  if (!test_mode_enabled()) context.focus_read = computer::desktop_focus_read;
  agents->push = [push = o.push](const std::string& title, const std::string& body, const std::string& tag) {
    push->notify(title, body, tag);
  };
  // Each step reaches owners' viewers (the sessions drop it for others).
  agents->step_sink = [](const computer::StepEvent& e) {
    messages::server::AgentAction step{e.agent, e.kind, e.detail, std::nullopt, std::nullopt, std::nullopt};
    if (e.point) {
      step.display = e.point->display;
      step.x = e.point->x;
      step.y = e.point->y;
    }
    host_messages_send(std::move(step));
  };
  agents->questions = o.questions;
  agents->identity = tailscale::IdentityContext{o.owner_token, o.tailnet};
  return agents;
}

// Every route of the web listeners: the client, /config.json, the admin,
// ACL, sign-in, forwarding, agent, OAuth and MCP routes, the machines list.
Result<std::shared_ptr<const web::Service>> web_routes(asio::io_context& io, WebServerOptions& o,
                                                       std::shared_ptr<web::ConfigJsonState> config,
                                                       const std::shared_ptr<computer::AgentServices>& agents,
                                                       const std::shared_ptr<forward::AppOrigins>& app_origins,
                                                       uint16_t wt_port, const session::SessionServices& services) {
  web::WebRouterOptions router;
  router.web_dir = o.web_dir;
  router.signin_host = o.signin_host;
  router.config = config;
  router.test_router = std::move(o.test_router);
  router.features.files_raw = files::browse_raw_handler(session::blocking_executor());
  // Deprovisioning takes passes out of the store the sessions admit by.
  router.features.scim = scim::scim_router(scim::ScimOptions{access_store_path()});
  // Who the owner is, for every route that asks: the token and the tailnet owner.
  const tailscale::IdentityContext identity{o.owner_token, o.tailnet};
  router.features.admin = admin::admin_router(io, identity, services.viewers);
  router.features.forward = forward::forward_routes(io, app_origins);
  router.features.acl = signin::acl_router(io, identity);
  // Directory sign-ins issue their passes where admission looks for them.
  signin::LdapSigninOptions ldap;
  ldap.access_store = access_store_path();
  router.features.ldap_signin = signin::ldap_signin_handler(io, std::move(ldap));
  router.features.oidc = signin::oidc_router(io, access_store_path(), o.owner_token);
  router.features.push_act = session::push_act_handler(
      io.get_executor(), session::push_actions_of_host(services.viewers->approvals, o.questions, o.push));
  router.features.agent = computer::agent_router(io, agents);
  // Both listeners serve the same agent routes, POST /mcp among them.
  oauth::OauthRoutes oauth_routes;
  oauth_routes.sign_ins = std::make_shared<oauth::SignIns>(o.questions, identity, o.push);
  oauth_routes.support = o.support;
  auto mcp_options = mcp::mcp_http_options_default();
  mcp_options.base_url = [](const web::Request& request) { return oauth::public_base_url(request); };
  mcp_options.agents = agents;
  mcp_options.support = o.support;
  oauth_routes.mcp = mcp::mcp_http_handler(std::move(mcp_options));
  router.features.oauth = oauth::oauth_router(io, oauth_routes);
  if (!o.signin_host) oauth::agents_listener_start(io, oauth_routes);
  auto machines = std::make_shared<web::MachinesRoutes>();
  machines->web_dir = o.web_dir;
  machines->cache = std::make_shared<tailscale::MachinesCache>();
  machines->http_port = o.http_port;
  machines->wt_port = wt_port;
  machines->peers_file = config_dir() / "peers.json";
  router.machines = web::machines_handler(io, machines);
  router.manifest = web::manifest_handler(io, machines);
  if (o.client_log) router.client_log = web::client_log_handler(*o.client_log);
  return web::web_router_build(std::move(router));
}

// What each browser the rendezvous link brings goes through: the host's
// bitrate, its frames and keyframes, the session numbers.
remote::BridgeServices remote_bridges(asio::io_context& io, const std::shared_ptr<wt::WtCertState>& cert_state,
                                      rate::BitrateControl& bitrate,
                                      const std::shared_ptr<session::SessionServices>& services) {
  remote::BridgeServices bridges;
  bridges.io = &io;
  if (cert_state) {
    bridges.cert_hash = [state = cert_state] {
      auto hash = wt::wt_cert_current_hash(*state);
      return std::vector<uint8_t>(hash.begin(), hash.end());
    };
  }
  bridges.target_bitrate = [&bitrate] { return bitrate.target(); };
  bridges.net_stats_apply = [&bitrate](const messages::Report& r) { bitrate.net_stats_apply(r); };
  bridges.cap_slow_link = [&bitrate] { bitrate.bitrate_cap_slow_link(); };
  bridges.demand = &bitrate.demand();
  bridges.masks = &services->video_services->flow_masks;
  bridges.next_session_number = [] { return session::session_id_next(); };
  bridges.subscribe_frames = [services]() -> std::optional<FrameReceiver> { return services->frames.subscribe(); };
  bridges.request_keyframe = [video = services->video_services](std::optional<uint8_t> display) {
    if (auto host = video->host(); host && host->backend) host->backend->request_keyframe(display);
  };
  bridges.bridge_key = bridge_key();
  return bridges;
}

}  // namespace

std::shared_ptr<const push::PushSender> push_sender_of_host(std::optional<std::filesystem::path> token_file,
                                                            OwnerTokenReader owner_token) {
  // The token is only read here, never made.
  return std::make_shared<const push::PushSender>([token_file = std::move(token_file), read = std::move(owner_token)] {
    push::PruneFacts facts;
    if (auto token = read ? read() : std::nullopt) facts.token_digest = sha256_b64url(*token);
    const auto folder = token_file ? token_file->parent_path() : access_store_path().parent_path();
    for (auto& pass : access_read_unexpired(folder / "access.json")) facts.pass_ids.push_back(std::move(pass.id));
    facts.guest_allowed = [](std::string_view login) {
      return session::acl_check_account(login, settings_load()).has_value();
    };
    return facts;
  });
}

std::shared_ptr<computer::QuestionBoard> agent_question_board(std::shared_ptr<const push::PushSender> push,
                                                              const std::shared_ptr<session::HostViewers>& viewers) {
  auto board = std::make_shared<computer::QuestionBoard>();
  // The toast escapes its body for the notification markup.
  board->toast = [](const std::string& title, const std::string& body) { session::notify_person(title, body); };
  board->push = [push = std::move(push)](const computer::QuestionBoard::OwnerPush& p) {
    std::optional<push::PushAnswer> answer;
    if (p.answer_id) answer = push::PushAnswer{"agent", "Allow", *p.answer_id, "Don't"};
    push->deliver({p.title, p.body, p.tag, std::move(answer), p.ask ? push::PushKind::asks : push::PushKind::activity});
  };
  board->guest_check = [receiver = viewers->list.subscribe()] {
    auto list = receiver.current();
    return list && std::any_of(list->begin(), list->end(),
                               [](const session::ViewerInfo& v) { return v.kind == session::ViewerKind::Guest; });
  };
  return board;
}

asio::awaitable<Result<void>> web_server_start(asio::io_context& io, WebServerOptions o) {
  // Links and passes of a `quelt support` that ended without ending its session.
  support_links_cleanup_start(access_store_path());
  wt::WtStartOptions wt_options;
  wt_options.cert_files = o.cert_files;
  wt_options.wt_host = o.wt_host;
  wt_options.bind = o.listen;
  wt_options.wt_port = o.wt_port;
  wt_options.config_dir = config_dir();
  auto started = wt::wt_endpoint_start(io, wt_options);
  if (!started) co_return started.error();

  web::origin_names_at_start(o.status_url, o.wt_host);
  if (!test_mode_enabled()) {
    auto naming = web::origin_names_tailnet_start(io, [] {
      auto status = tailscale::tailscale_run_blocking({"status", "--json"});
      return status ? tailscale::tailscale_self_names(*status) : std::vector<std::string>{};
    });
    co_await std::move(naming);
  }

  std::optional<std::string> tls_name;
  if (o.cert_files) tls_name = web::cert_name_for(o.cert_files->first, o.wt_host);
  auto config = web::config_json_state(o.web_dir, started->picked.port, o.wt_host, tls_name, o.signin_host, o.support);
  if (started->cert_state) config->cert_hash = session::wt_cert_hash_source(io, started->cert_state);

  // The host's one bitrate, for as long as sessions are accepted (the rest
  // of the process); the sessions' and the agents' services, before any
  // route that hands them on.
  rate::BitrateControl bitrate(o.bitrate);
  auto services = session_services(o, bitrate);
  // Refresh and width requests reach the encoders, switches the injector and
  // every viewer; recordings take the frames. Before the agents, who share them.
  auto wired = session::host_video_wire(*services, o.injector, [&bitrate] { bitrate.bitrate_force_wake(); });
  auto agents = agent_services(o, *services);

  const uint16_t main_port = o.http_listeners.empty() ? 0 : o.http_listeners.front().port();
  // The TCP ports this host really listens on: no forwarded app may be
  // reached there (WebTransport's is UDP).
  std::vector<OwnPort> own;
  for (const auto& listener : o.http_listeners) own.push_back({listener.port(), "the web port"});
  for (const auto& listener : o.https_listeners) own.push_back({listener.port(), "the HTTPS port"});
  std::vector<uint16_t> tcp_ports;
  for (const OwnPort& o : own) tcp_ports.push_back(o.port);
  status_set_tcp_ports(std::move(tcp_ports));
  forward_own_ports_set(std::move(own));
  // Forwarded apps are served from origins of their own, beside this listener.
  auto app_origins = std::make_shared<forward::AppOrigins>(
      io, forward::AppOriginOptions{o.listen, o.cert_files, main_port, o.owner_token, o.tailnet});
  auto service = web_routes(io, o, config, agents, app_origins, started->picked.port, *services);
  if (!service) co_return service.error();

  web::WebListeners listeners;
  listeners.main_listeners = std::move(o.http_listeners);
  listeners.https_listeners = std::move(o.https_listeners);
  listeners.cert_files = o.cert_files;
  if (auto serving = web::web_listeners_start(io, *service, std::move(listeners)); !serving) {
    co_return serving.error();
  }
  if (!o.signin_host) app_origins->start_listed();
  nearby_announce_start(io, o.listen, main_port, o.cert_files.has_value(), tls_name, o.signin_host, o.support);

  bitrate.attach({[video = o.video](uint32_t bps) {
                    if (video) video->set_bitrate(bps);
                  },
                  [sender = services->host_messages](messages::ServerMsg msg) mutable { sender.send(std::move(msg)); },
                  [viewers = services->viewers] { return viewers->list.size() > 0; }});
  host_messages_relay(services->host_messages);
  host_messages_mark_live();
  // What plays here, while anyone watches.
  if (!o.signin_host) session::now_playing_task_start(services->viewers->list.subscribe(), services->host_messages);
  // The cursor and the deferred widths stop with the host's threads, before its log closes.
  services->video_services->stop_with(host_threads());
  cursor_thread_start(*services->video_services, wired.video, std::move(o.cursor));
  // The rendezvous link, for as long as the process runs, and the bridge
  // each browser it brings goes through.
  remote::BridgeServices bridges = remote_bridges(io, started->cert_state, bitrate, services);
  introducer_start(
      host_tasks(io), {local_wt_address(o.listen), started->picked.port},
      [&io, bridges](rtc::RemotePeerLink link) {
        host_tasks(io).spawn(remote::remote_bridge_task(std::move(link), bridges));
      },
      services->fleet_grants, services->viewers);
  std::function<void(wt::IncomingSession)> spawn_session = [&io, services](wt::IncomingSession incoming) {
    session::web_session_spawn(io, std::move(incoming), services);
  };
  co_await wt::wt_accept_loop(std::move(started->picked.endpoints), std::move(spawn_session));
  // The bitrate control this refers to ends here.
  services->video_services->publish(nullptr);
  co_return Result<void>();
}

}  // namespace quelt
