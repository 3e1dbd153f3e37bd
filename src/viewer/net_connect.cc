// One attempt's road to the running loop: on the direct path the identity
// fetch, the saved-identity check and the QUIC connection, or the
// rendezvous link; then on either the control stream, the hello and the
// input stream.
#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/blocking_pool.h"
#include "base/log.h"
#include "messages/stream_header.h"
#include "paths/paths.h"
#include "secrets/token.h"
#include "viewer/codecs.h"
#include "viewer/computers.h"
#include "viewer/identity.h"
#include "viewer/net_session.h"
#include "viewer/prefs.h"
#include "viewer/protect.h"
#include "web/identity.h"

namespace quelt::viewer::net {

namespace asio = boost::asio;

EndFailed failed(std::string message, std::vector<std::string> causes) {
  return EndFailed{std::move(message), std::move(causes)};
}

namespace {

std::string url_host(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

wt::Task<std::optional<SessionEnd>> connect_rendezvous(Attempt& a) {
  const RendezvousTarget& rv = *a.target.rendezvous;
  a.rp_origin = rv.service;
  a.identity_proven = true;  // the remote id is the computer's key
  auto connecting = viewer_rtc_connect(rv.service, rv.remote_id, RtcConnectLimits{});
  auto link = co_await std::move(connecting);
  if (!link.ok()) co_return SessionEnd(failed(link.message()));
  a.link.rtc = std::make_shared<RendezvousLink>(std::move(*link));
  a.tasks.spawn_until_end(viewer_watch_rtc_state(a.link.rtc));
  co_return std::nullopt;
}

wt::Task<std::optional<SessionEnd>> connect_direct(Attempt& a) {
  MachineUrl url = machine_url_parse(a.target.address);
  std::optional<PinnedResolver> resolver;
  if (a.target.known_ip) {
    if (auto ip = ip_parse(*a.target.known_ip)) resolver = PinnedResolver{url.host, *ip};
  }
  if (!resolver) resolver = resolve_overrides_env();
  a.rp_origin = url.candidates.front();

  // Built before the co_await: g++ 12 mishandles temporaries inside one.
  auto fetch = [candidates = url.candidates, resolver] {
    viewer_data_key_load();  // the keyring is asked here, off the runtime, before any saved secret is read
    auto answer = machine_config_fetch(candidates, resolver, std::chrono::seconds(12), false);
    if (!answer) return Result<ComputerConfig>(answer.error());
    return machine_identity_verify(*answer);
  };
  auto fetching = run_blocking(std::move(fetch));
  auto fetched = co_await std::move(fetching);
  Result<ComputerConfig> config =
      fetched ? std::move(*fetched) : Result<ComputerConfig>(make_error("the look-up failed"));
  if (!config) co_return SessionEnd(failed("Quelt isn't answering there", {config.message()}));
  viewer_debug_log("config: wt port " + std::to_string(config->wt_port) + ", pinned cert " +
                   (config->pinned ? "true" : "false"));
  const auto saved = saved_computer_find(a.target.address);
  if (saved && !identity_matches_saved(*saved, *config)) {
    co_return SessionEnd(failed("something else answered at " + a.target.name + "'s address"));
  }
  a.identity = config->identity;
  a.identity_proven = saved.has_value() || (!config->pinned && config->base.starts_with("https://"));

  const std::string host = config->wt_host ? *config->wt_host : url.host;
  const std::string target_url = "https://" + url_host(host) + ":" + std::to_string(config->wt_port) + "/";
  viewer_debug_log("connecting to " + target_url);
  auto lookup = [resolver, hp = url_host(host) + ":" + std::to_string(config->wt_port)] {
    return pinned_lookup(resolver, hp);
  };
  auto looking = run_blocking(std::move(lookup));
  auto looked = co_await std::move(looking);
  Result<std::optional<IpPort>> where =
      looked ? std::move(*looked) : Result<std::optional<IpPort>>(make_error("the look-up failed"));
  if (!where) co_return SessionEnd(failed(where.message()));
  if (!*where) co_return SessionEnd(failed("no address for " + host));

  wt::ClientConfig cc;
  cc.host = ip_text((*where)->address);
  cc.port = (*where)->port;
  cc.path = "/";
  cc.authority = url_host(host) + ":" + std::to_string(config->wt_port);
  if (!ip_parse(host)) cc.server_name = host;
  if (config->pinned) cc.cert_hashes = {std::vector<uint8_t>(config->cert_hash.begin(), config->cert_hash.end())};
  cc.connect_timeout = std::chrono::seconds(8);
  auto& io = static_cast<asio::io_context&>((co_await asio::this_coro::executor).context());
  const auto began = Clock::now();
  auto session = co_await wt::connect(io, cc);
  if (!session) {
    if (Clock::now() - began >= std::chrono::seconds(8)) co_return SessionEnd(failed("timed out"));
    co_return SessionEnd(failed(session.message()));
  }
  viewer_debug_log("connected");
  spdlog::info("viewer: connected to {} (datagrams up to {} bytes)", log_escape(target_url),
               session->max_datagram_size().value_or(0));
  a.link.session = *session;
  co_return std::nullopt;
}

}  // namespace

wt::Task<std::optional<SessionEnd>> viewer_connect(Attempt& a) {
  viewer_debug_log("start");
  // A host seen before sends its first display at the size it sent last: its
  // decoder's buffers are made and faulted in during the handshake rather
  // than after the welcome, where the first keyframe would wait for them.
  if (a.shared->video_wanted.load()) {
    if (auto size = stream_size_last_seen(a.target.address)) a.early_decoder.prepare(size->width, size->height);
  }
  auto connected = a.target.rendezvous ? connect_rendezvous(a) : connect_direct(a);
  if (auto end = co_await std::move(connected)) co_return end;

  auto control = co_await a.link.open_bidi();
  if (!control) co_return SessionEnd(failed("can't open the control stream", {control.message()}));
  viewer_debug_log("control stream open");
  a.control = control->send;

  // Credentials, each from the first source that has it.
  if (a.target.token) {
    a.creds.token = a.target.token;
  } else if (a.target.own_host) {
    // Trimmed as the host trims it, so a line break at the end still matches.
    a.creds.token = token_read(token_file_path());
  } else if (a.identity_proven) {
    // A saved token goes only to the computer it was saved for.
    a.creds.token = load_machine_prefs(a.target.address).token;
  }
  a.creds.pass = a.carried.pass;
  if (!a.creds.pass) a.creds.pass = load_machine_credential(a.target.address);
  a.creds.link = a.target.link;
  const std::string hello = messages::viewer_hello_json(viewer_hello(
      a.creds, a.target.rendezvous.has_value(), a.shared->grant, web::computer_display_name(), supported_codecs()));
  if (auto sent = co_await viewer_send_control_text(a.control, hello); !sent) {
    co_return SessionEnd(failed("can't send the hello", {sent.message()}));
  }
  viewer_debug_log("hello sent");

  auto ex = co_await asio::this_coro::executor;
  a.inbox = std::make_shared<Inbox>(ex);
  a.tasks.spawn(viewer_read_control(std::move(control->recv), a.inbox));

  auto input = co_await a.link.open_uni();
  if (!input) co_return SessionEnd(failed("can't open the input stream", {input.message()}));
  a.input = *input;
  const uint8_t kind = messages::kind_byte(messages::StreamKind::kInput);
  if (auto w = co_await viewer_stream_write(a.input, ByteView(&kind, 1)); !w) {
    co_return SessionEnd(failed("can't open the input stream", {w.message()}));
  }
  a.tasks.spawn(viewer_accept_streams(a.link, a.shared, a.inbox, a.tasks));
  a.tasks.spawn(viewer_read_datagrams(a.link, a.inbox));

  a.start = Clock::now();
  (void)a.link.send_datagram(ping_datagram(0));
  for (int i = 0; i < 4; ++i) a.media.emplace_back(a.start);
  a.media[0].decoder = std::move(a.early_decoder);
  co_return std::nullopt;
}

}  // namespace quelt::viewer::net
