#include "session/handlers_owner.h"

#include <spdlog/spdlog.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "agents/status.h"
#include "base/ip.h"
#include "base/log.h"
#include "computer/questions.h"
#include "media/now_playing.h"
#include "messages/pipe.h"
#include "paths/paths.h"
#include "platform/restart.h"
#include "platform/wol.h"
#include "session/host_viewers.h"
#include "testmode/input.h"
#include "testmode/switch.h"
#include "update/install.h"

namespace quelt::session {

namespace {

void broadcast(ViewerState& st, messages::ServerMsg msg) {
  auto sender = st.shared->services->host_messages;
  if (sender) sender.send(std::move(msg));
}

PrivacyState& privacy_of(ViewerState& st) { return st.shared->services->viewers->privacy; }

}  // namespace

void on_restart(ViewerState& st, const messages::client::Restart& m) {
  if (test_mode_enabled()) {
    testmode_record("restart", nlohmann::ordered_json(m.quelt ? "quelt" : "computer"));
    return;
  }
  Result<void> done;
  if (m.quelt && !host_supervised()) {
    // Nothing would start it again: the viewer would lose the computer.
    done = make_error(std::string(messages::kPipeNoLauncher));
  } else if (m.quelt) {
    done = power_restart_host([viewers = st.shared->services->viewers] { viewers->list.disconnect_all(); });
  } else {
    done = power_restart_computer();
  }
  if (!done) send_notice(st.to_viewer, "Couldn't restart: " + done.message());
}

void on_wake(ViewerState& st, const messages::client::Wake& m) {
  const auto peers = config_dir() / "peers.json";
  Result<std::string> woke = test_mode_enabled()
                                 ? wol_wake_with(m.dns, peers,
                                                 [](const MacAddress& mac) -> Result<void> {
                                                   testmode_record("wake", nlohmann::ordered_json(mac_to_text(mac)));
                                                   return {};
                                                 })
                                 : wol_wake(m.dns, peers);
  if (!woke) {
    send_notice(st.to_viewer, "Couldn't wake " + m.dns + ": " + woke.message());
    return;
  }
  st.to_viewer.send(messages::server::Notice{"Sent a wake-up to " + m.dns + ". It can take a minute to come online."});
}

void on_privacy(ViewerState& st, const messages::client::Privacy& m) {
  if (auto done = privacy_of(st).set(m.on); !done) send_notice(st.to_viewer, done.message());
}

void on_agent(ViewerState& st, const messages::client::Agent& m) {
  const auto& questions = st.shared->services->questions;
  if (!questions) return;  // a host without agents
  auto flags = computer::agent_status_op(*questions, m.op);
  if (!flags) return;  // not an operation: nothing written, logged or sent
  broadcast(st, messages::server::AgentStatus{{flags->paused, flags->stopped}});
}

void on_agent_answer(ViewerState& st, const messages::client::AgentAnswer& m) {
  // A session bridged through the rendezvous service arrives from loopback
  // too: only a direct one counts as someone at this computer.
  const bool local = !st.admitted.remote && peer_is_local(st.admitted.client_addr);
  if (const auto& questions = st.shared->services->questions) {
    computer::agent_answer(*questions, m.id, computer::AgentAnswer{m.note, m.ok}, local);
  }
}

std::optional<std::string> media_command_text(const messages::client::Media& m) {
  auto action = messages::client::media_action(m);
  if (!action) return std::nullopt;
  if (*action == messages::client::MediaAction::kSeek) {
    auto pos = messages::client::media_seek_position(m);
    if (!pos) return std::nullopt;
    return fmt::format("seek {:.3f}", *pos);
  }
  return m.action;
}

void on_media(ViewerState&, const messages::client::Media& m) {
  auto command = media_command_text(m);
  if (!command) return;
  if (test_mode_enabled()) {
    testmode_record("media", nlohmann::ordered_json(*command));
    return;
  }
  media::media_command_post(std::move(*command));
}

void on_update(ViewerState& st) {
  if (test_mode_enabled()) {
    testmode_update_requests().fetch_add(1);
    return;
  }
  if (auto started = update::update_start_background(); !started) {
    send_notice(st.to_viewer, "update: " + started.message());
  }
}

bool peer_is_local(std::string_view address) {
  std::optional<IpAddress> ip = ip_parse(address);
  if (!ip) {
    auto with_port = ip_port_parse(address);
    if (!with_port) return false;
    ip = with_port->address;
  }
  return ip_is_loopback(*ip);
}

}  // namespace quelt::session
