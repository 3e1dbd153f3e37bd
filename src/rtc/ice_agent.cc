#include "rtc/ice_agent.h"

#include <atomic>

#include "base/ip.h"
#include "base/number.h"
#include "rtc/nice_lib.h"
#include "rtc/rtc_thread.h"

namespace quelt::rtc {

namespace {

std::atomic<int> g_live{0};

// Only reached once `IceAgent::create` has opened the library.
const NiceLib& nice() { return **nice_lib(); }

}  // namespace

Result<IceBind> ice_bind_parse(const std::vector<std::string>& texts) {
  IceBind b;
  std::optional<uint16_t> port;
  for (const auto& t : texts) {
    auto ipp = ip_port_parse(t);
    if (!ipp) return make_error("bad bind address " + t);
    const std::string ip = ip_text(ipp->address);
    if (ip == "0.0.0.0") {
      b.all_v4 = true;
    } else if (ip == "::") {
      b.all_v6 = true;
    } else {
      b.addresses.push_back(ip);
    }
    if (port && *port != ipp->port) return make_error("bind addresses with different ports");
    port = ipp->port;
  }
  b.port = port.value_or(0);
  return b;
}

struct IceAgent::Impl {
  NiceAgent* agent = nullptr;
  guint stream = 0;
  Callbacks cb;

  static void on_gathering_done(NiceAgent*, guint, gpointer data) {
    auto* i = static_cast<Impl*>(data);
    if (i->cb.gathering_done) i->cb.gathering_done();
  }
  static void on_new_candidate(NiceAgent*, NiceCandidate* c, gpointer data) {
    auto* i = static_cast<Impl*>(data);
    if (!i->cb.candidate) return;
    switch (c->type) {
      case NICE_CANDIDATE_TYPE_HOST: i->cb.candidate("host"); break;
      case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: i->cb.candidate("srflx"); break;
      case NICE_CANDIDATE_TYPE_RELAYED: i->cb.candidate("relay"); break;
      default: break;
    }
  }
  static void on_state(NiceAgent*, guint, guint, guint state, gpointer data) {
    auto* i = static_cast<Impl*>(data);
    if (!i->cb.state) return;
    switch (state) {
      case NICE_COMPONENT_STATE_CONNECTING: i->cb.state(IceState::kChecking); break;
      case NICE_COMPONENT_STATE_CONNECTED:
      case NICE_COMPONENT_STATE_READY: i->cb.state(IceState::kConnected); break;
      case NICE_COMPONENT_STATE_FAILED: i->cb.state(IceState::kFailed); break;
      case NICE_COMPONENT_STATE_DISCONNECTED: i->cb.state(IceState::kDisconnected); break;
      default: break;
    }
  }
  static void on_receive(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer data) {
    auto* i = static_cast<Impl*>(data);
    if (i->cb.packet) i->cb.packet(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf), len));
  }
};

Result<std::unique_ptr<IceAgent>> IceAgent::create(const IceBind& bind, Callbacks callbacks, bool controlling) {
  if (auto lib = nice_lib(); !lib) return lib.error();
  std::unique_ptr<IceAgent> a(new IceAgent());
  a->impl_ = std::make_unique<Impl>();
  Impl& i = *a->impl_;
  i.cb = std::move(callbacks);
  i.agent = nice().nice_agent_new_full(rtc_context(), NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_CONSENT_FRESHNESS);
  if (!i.agent) return make_error("nice_agent_new_full failed");
  ++g_live;
  g_object_set(G_OBJECT(i.agent), "controlling-mode", controlling ? TRUE : FALSE, "ice-tcp", FALSE, "ice-udp", TRUE,
               "upnp", FALSE, nullptr);
  // The interfaces to gather on: loopback and link-local addresses never
  // reach a browser elsewhere.
  std::vector<std::string> ips = bind.addresses;
  if (bind.all_v4 || bind.all_v6) {
    GList* list = nice().nice_interfaces_get_local_ips(FALSE);
    for (GList* l = list; l; l = l->next) {
      const std::string ip = static_cast<const char*>(l->data);
      auto parsed = ip_parse(ip);
      if (!parsed) continue;
      const bool v6 = ip.find(':') != std::string::npos;
      if (v6 && (ip.starts_with("fe80:") || ip.starts_with("FE80:"))) continue;
      if ((v6 && bind.all_v6) || (!v6 && bind.all_v4)) ips.push_back(ip);
    }
    g_list_free_full(list, g_free);
  }
  for (const auto& ip : ips) {
    NiceAddress addr;
    nice().nice_address_init(&addr);
    if (nice().nice_address_set_from_string(&addr, ip.c_str())) nice().nice_agent_add_local_address(i.agent, &addr);
  }
  i.stream = nice().nice_agent_add_stream(i.agent, 1);
  if (i.stream == 0) return make_error("nice_agent_add_stream failed");
  if (bind.port != 0) nice().nice_agent_set_port_range(i.agent, i.stream, 1, bind.port, bind.port);
  g_signal_connect(G_OBJECT(i.agent), "candidate-gathering-done", G_CALLBACK(Impl::on_gathering_done), &i);
  g_signal_connect(G_OBJECT(i.agent), "new-candidate-full", G_CALLBACK(Impl::on_new_candidate), &i);
  g_signal_connect(G_OBJECT(i.agent), "component-state-changed", G_CALLBACK(Impl::on_state), &i);
  nice().nice_agent_attach_recv(i.agent, i.stream, 1, rtc_context(), Impl::on_receive, &i);
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  if (!nice().nice_agent_get_local_credentials(i.agent, i.stream, &ufrag, &pwd)) {
    return make_error("nice_agent_get_local_credentials failed");
  }
  a->ufrag_ = ufrag;
  a->pwd_ = pwd;
  g_free(ufrag);
  g_free(pwd);
  return a;
}

IceAgent::~IceAgent() {
  if (!impl_ || !impl_->agent) return;
  NiceAgent* agent = impl_->agent;
  g_signal_handlers_disconnect_by_data(G_OBJECT(agent), impl_.get());
  if (impl_->stream) nice().nice_agent_attach_recv(agent, impl_->stream, 1, rtc_context(), nullptr, nullptr);
  // Closing releases TURN allocations politely; the agent goes when that is done.
  nice().nice_agent_close_async(
      agent,
      [](GObject* source, GAsyncResult*, gpointer) {
        g_object_unref(source);
        --g_live;
      },
      nullptr);
}

int IceAgent::live_agents() { return g_live.load(); }

Result<void> IceAgent::gather(const std::vector<IceServerAddress>& servers) {
  Impl& i = *impl_;
  bool stun_set = false;
  for (const auto& s : servers) {
    using Scheme = IceServerUrl::Scheme;
    if (s.url.scheme == Scheme::kStun && !stun_set) {
      g_object_set(G_OBJECT(i.agent), "stun-server", s.ip.c_str(), "stun-server-port", guint(s.url.port), nullptr);
      stun_set = true;
    } else if (s.url.scheme == Scheme::kTurn || s.url.scheme == Scheme::kTurns) {
      NiceRelayType type = NICE_RELAY_TYPE_TURN_UDP;
      if (s.url.scheme == Scheme::kTurns) {
        type = NICE_RELAY_TYPE_TURN_TLS;
      } else if (s.url.transport == IceServerUrl::Transport::kTcp) {
        type = NICE_RELAY_TYPE_TURN_TCP;
      }
      nice().nice_agent_set_relay_info(i.agent, i.stream, 1, s.ip.c_str(), s.url.port, s.url.username.c_str(),
                                       s.url.credential.c_str(), type);
    }
  }
  if (!nice().nice_agent_gather_candidates(i.agent, i.stream)) return make_error("ICE gathering failed to start");
  gathering_ = true;
  return {};
}

Result<void> IceAgent::set_remote(const std::string& ufrag, const std::string& pwd,
                                  const std::vector<RemoteCandidate>& candidates) {
  Impl& i = *impl_;
  if (!nice().nice_agent_set_remote_credentials(i.agent, i.stream, ufrag.c_str(), pwd.c_str())) {
    return make_error("the offer's ICE credentials were refused");
  }
  GSList* list = nullptr;
  for (const auto& c : candidates) {
    NiceCandidateType type = NICE_CANDIDATE_TYPE_HOST;
    if (c.type == "srflx") type = NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE;
    if (c.type == "prflx") type = NICE_CANDIDATE_TYPE_PEER_REFLEXIVE;
    if (c.type == "relay") type = NICE_CANDIDATE_TYPE_RELAYED;
    NiceCandidate* n = nice().nice_candidate_new(type);
    n->component_id = 1;
    n->stream_id = i.stream;
    n->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    n->priority = c.priority;
    g_strlcpy(n->foundation, c.foundation.c_str(), NICE_CANDIDATE_MAX_FOUNDATION);
    if (!nice().nice_address_set_from_string(&n->addr, c.address.c_str())) {
      nice().nice_candidate_free(n);
      continue;
    }
    nice().nice_address_set_port(&n->addr, c.port);
    list = g_slist_append(list, n);
  }
  if (list) nice().nice_agent_set_remote_candidates(i.agent, i.stream, 1, list);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice().nice_candidate_free));
  return {};
}

std::vector<std::string> IceAgent::local_candidates() const {
  std::vector<std::string> out;
  GSList* list = nice().nice_agent_get_local_candidates(impl_->agent, impl_->stream, 1);
  for (GSList* l = list; l; l = l->next) {
    auto* c = static_cast<NiceCandidate*>(l->data);
    if (c->transport != NICE_CANDIDATE_TRANSPORT_UDP) continue;
    const char* type = nullptr;
    switch (c->type) {
      case NICE_CANDIDATE_TYPE_HOST: type = "host"; break;
      case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: type = "srflx"; break;
      case NICE_CANDIDATE_TYPE_RELAYED: type = "relay"; break;
      default: continue;
    }
    char addr[NICE_ADDRESS_STRING_LEN];
    nice().nice_address_to_string(&c->addr, addr);
    std::string line = "candidate:" + std::string(c->foundation) + " 1 udp " + std::to_string(c->priority) + " " +
                       addr + " " + std::to_string(nice().nice_address_get_port(&c->addr)) + " typ " + type;
    if (c->type != NICE_CANDIDATE_TYPE_HOST && nice().nice_address_is_valid(&c->base_addr)) {
      char base[NICE_ADDRESS_STRING_LEN];
      nice().nice_address_to_string(&c->base_addr, base);
      line += " raddr " + std::string(base) + " rport " + std::to_string(nice().nice_address_get_port(&c->base_addr));
    }
    out.push_back(std::move(line));
  }
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice().nice_candidate_free));
  return out;
}

bool IceAgent::send(std::span<const uint8_t> packet) {
  return nice().nice_agent_send(impl_->agent, impl_->stream, 1, guint(packet.size()),
                                reinterpret_cast<const gchar*>(packet.data())) >= 0;
}

}  // namespace quelt::rtc
