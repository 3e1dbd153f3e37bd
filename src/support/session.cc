#include "support/session.h"

#include <netinet/in.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "access/links.h"
#include "access/records.h"
#include "access/store.h"
#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "fleet/service_http.h"
#include "host/liveness.h"
#include "host/support_cleanup.h"
#include "ipc/client.h"
#include "json/nlohmann.h"
#include "messages/pipe.h"
#include "paths/paths.h"
#include "policy/managed.h"
#include "secrets/random.h"
#include "service/service_url.h"
#include "settings/store.h"
#include "startup/support_watch.h"
#include "state/host_key.h"
#include "state/once_values.h"
#include "state/remote_switch.h"
#include "state/status.h"
#include "web/identity.h"

namespace quelt::support {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kServiceLimit{10};

Result<void> policies_allow() {
  const ManagedPolicies policies = policy_read_managed();
  if (auto r = policy_require(policies, "support"); !r) return r;
  return policy_require(policies, "remote");
}

std::string base_trimmed() {
  std::string base = service_base_url();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

struct HelperLink {
  std::string url, token;
};

Result<HelperLink> helper_link_create(const HostKey& key) {
  (void)support_lock();  // proves this process still owns its links; a failure only weakens that
  const Scope scope{
      .view_only = false, .files = true, .clipboard = true, .ask = true, .passkey = false, .support = true};
  auto link = access_create_link(access_store_path(), kHelperLinkSecs, std::chrono::seconds(kHelperGrantSecs), scope,
                                 static_cast<uint32_t>(::getpid()));
  if (!link) return link.error();
  return HelperLink{remote_link_url(key, link->token), link->token};
}

// A port the system gives out now, of a socket of `type` bound to 0.0.0.0.
Result<uint16_t> free_port(int type) {
  UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return make_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return make_error(std::string("pick a port: ") + std::strerror(errno));
  return ntohs(a.sin_port);
}

Result<void> wait_child_host(SupportSession& session) {
  const std::string log = (session.dir / "logs" / "host.log").string();
  for (int i = 0; i < 200; ++i) {
    if (host_is_live()) return {};
    if (session.child && session.child->exited()) {
      if (auto code = session.child->exit_code()) {
        return make_error("Quelt stopped right away (exit code: " + std::to_string(*code) + "); see " + log);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return make_error("Quelt didn't start; see " + log);
}

}  // namespace

SupportSession::SupportSession(SupportSession&& o) noexcept
    : child(std::exchange(o.child, std::nullopt)),
      dir(std::move(o.dir)),
      base(std::move(o.base)),
      url(std::move(o.url)),
      code(std::exchange(o.code, std::nullopt)),
      cancel(std::exchange(o.cancel, std::nullopt)),
      token(std::exchange(o.token, std::nullopt)),
      error(std::exchange(o.error, std::nullopt)),
      links(std::exchange(o.links, std::nullopt)),
      http_port(o.http_port),
      ended(std::exchange(o.ended, true)),
      delete_dir(std::exchange(o.delete_dir, false)) {}

SupportSession::~SupportSession() { support_session_end(*this); }

std::string support_code_grouped(std::string_view code) {
  std::string digits, out;
  for (char c : code) {
    if (c >= '0' && c <= '9') digits += c;
  }
  for (size_t i = 0; i < digits.size(); i += 3) {
    if (!out.empty()) out += ' ';
    out += digits.substr(i, 3);
  }
  return out;
}

uint16_t support_port_of_url(std::string_view url) {
  const size_t colon = url.rfind(':');
  if (colon == std::string_view::npos) return 0;
  std::string_view rest = url.substr(colon + 1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  uint16_t port = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) return 0;
  return port;
}

void support_server_register(SupportSession& s) {
  s.code.reset();
  s.cancel.reset();
  s.error.reset();
  ServiceRequest req{.method = ServiceMethod::kPost,
                     .url = s.base + "/api/support",
                     .json_body = nlohmann::json{{"url", s.url}}.dump(),
                     .limit = kServiceLimit};
  auto answer = service_request(req);
  if (answer && (answer->status < 200 || answer->status > 299))
    answer = make_error("the server answered " + std::to_string(answer->status));
  if (!answer) {
    s.error = "reach the support server: " + answer.message();
    return;
  }
  auto doc = nlohmann::json::parse(answer->body, nullptr, false);
  if (doc.is_discarded()) {
    s.error = "the support server's answer isn't JSON";
  } else if (!doc.is_object() || !doc.contains("code") || !doc["code"].is_string()) {
    s.error = "no code";
  } else if (!doc.contains("cancel") || !doc["cancel"].is_string()) {
    s.error = "no cancel token";
  } else {
    s.code = support_code_grouped(doc["code"].get<std::string>());
    s.cancel = doc["cancel"].get<std::string>();
  }
}

void support_server_cancel(SupportSession& s) {
  auto cancel = std::exchange(s.cancel, std::nullopt);
  if (!cancel) return;
  ServiceRequest req{.method = ServiceMethod::kDelete,
                     .url = s.base + "/api/support",
                     .headers = {{"x-cancel", *cancel}},
                     .limit = kServiceLimit};
  (void)service_request(req);
}

Result<fs::path> support_temp_config_dir() {
  unsigned char bytes[6];
  if (!fill_random(bytes)) return make_error("random");
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return make_error("the temporary folder: " + ec.message());
  const fs::path dir = temp / ("quelt-support-" + base64::encode_url(std::span<const uint8_t>(bytes, 6)));
  // Made here and now, never one that was there: it is deleted whole at the end.
  if (::mkdir(dir.c_str(), 0700) != 0) return make_error(fs_error("make", dir, errno));
  return dir;
}

bool support_host_live() {
  auto status = status_read();
  if (!status || !status->support_links) return false;
  return host_is_live();
}

Result<SupportSession> support_start() {
  if (auto allowed = policies_allow(); !allowed) return allowed.error();
  auto key = host_key_load_or_create("host-key.pk8");
  if (!key) return key.error();
  uint16_t port = 0;
  if (auto status = status_read(); status && status->url) port = support_port_of_url(*status->url);
  auto link = helper_link_create(*key);
  if (!link) return link.error();
  if (!remote_setting_enabled()) {
    auto marked = write_file_replace(support_marker_path(), "");
    Result<void> on = marked ? remote_set_enabled(true) : marked;
    if (!on) {
      support_clear_remote_marker();
      (void)access_remove_link_and_passes(access_store_path(), link->token, true);
      return on.error();
    }
  }
  SupportSession s;
  s.dir = config_dir();
  s.base = base_trimmed();
  s.url = link->url;
  s.token = link->token;
  s.links = std::vector<std::string>{link->token};
  s.http_port = port;
  support_server_register(s);
  return s;
}

Result<ChildProcess> support_child_env(const fs::path& dir, uint16_t http_port, uint16_t wt_port, bool test) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("can't find this program's own path: " + ec.message());
  const fs::path logs = dir / "logs";
  if (auto made = create_dirs(logs); !made) return made.error();
  ProcessCommand c;
  c.program = self.string();
  c.args = {"--http-port", std::to_string(http_port), "--https-port", "0",
            "--wt-port",   std::to_string(wt_port),   "--log-dir",    logs.string()};
  if (test) c.args.push_back("--test");
  c.env = {{"QUELT_CONFIG_DIR", dir.string()},
           {"QUELT_NO_MENUBAR", "1"},
           {"QUELT_SUPPORT", "1"},
           {"QUELT_SUPPORT_PARENT", std::to_string(::getpid())}};
  return process_start(c, {ChildStdio::kNull, ChildStdio::kNull, ChildStdio::kNull});
}

Result<SupportSession> support_start_child_host(const fs::path& dir, bool test) {
  if (auto allowed = policies_allow(); !allowed) return allowed.error();
  Settings settings;
  settings.name = web::computer_display_name();
  settings.ask_guests = false;
  settings.ask_everyone = true;
  if (auto saved = settings_save(settings); !saved) return saved.error();
  if (auto on = remote_set_enabled(true); !on) return on.error();
  auto key = host_key_load_or_create("host-key.pk8");
  if (!key) return key.error();
  auto http_port = free_port(SOCK_STREAM);
  if (!http_port) return http_port.error();
  auto wt_port = free_port(SOCK_DGRAM);
  if (!wt_port) return wt_port.error();
  SupportSession s;
  s.dir = dir;
  s.base = base_trimmed();
  s.http_port = *http_port;
  s.delete_dir = true;
  auto child = support_child_env(dir, *http_port, *wt_port, test);
  if (!child) return child.error();
  s.child = std::move(*child);
  if (auto live = wait_child_host(s); !live) return live.error();
  auto link = helper_link_create(*key);
  if (!link) return link.error();
  s.url = link->url;
  s.token = link->token;
  support_server_register(s);
  return s;
}

Result<void> support_renew_code(SupportSession& s) {
  if (s.ended) return make_error("this session has ended");
  support_server_cancel(s);
  auto key = host_key_load_or_create("host-key.pk8");
  if (!key) return key.error();
  auto link = helper_link_create(*key);
  if (!link) return link.error();
  auto old = std::exchange(s.token, link->token);
  if (old) {
    if (auto expired = access_expire_link(access_store_path(), *old); !expired) return expired.error();
  }
  s.url = link->url;
  if (s.links) s.links->push_back(link->token);
  support_server_register(s);
  return {};
}

Result<void> support_revoke_helper_links(const std::vector<std::string>& links, bool remove_links) {
  for (const auto& token : links) {
    if (auto removed = access_remove_link_and_passes(access_store_path(), token, remove_links); !removed)
      return removed.error();
  }
  return {};
}

void support_session_end(SupportSession& s) {
  if (s.ended) return;
  s.ended = true;
  support_server_cancel(s);
  if (s.links) {
    auto links = std::exchange(s.links, std::nullopt);
    if (auto revoked = support_revoke_helper_links(*links, true); !revoked)
      spdlog::warn("support: couldn't revoke the helper's link: {}", log_escape(revoked.message()));
    support_remote_restore(access_store_path());
    return;
  }
  if (auto child = std::exchange(s.child, std::nullopt)) child->kill_and_wait();
  if (s.delete_dir && support_temp_dir_owned(s.dir)) {
    std::error_code ec;
    fs::remove_all(s.dir, ec);
  }
}

SupportPeers support_pending_viewers() {
  SupportPeers peers;
  if (auto status = status_read()) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    peers.host_known = now < 0 || static_cast<uint64_t>(now) < status->updated + 6;
    if (peers.host_known) {
      peers.can_see = status->screen_recording || status->capturing;
      peers.can_control = status->accessibility;
    }
  }
  if (auto reply = ipc::ipc_request(messages::pipe::Pending{}); reply) {
    auto doc = json::to_ordered(*reply);
    if (doc.contains("pending") && doc["pending"].is_array()) {
      for (const auto& p : doc["pending"]) {
        const uint64_t id = p.contains("id") && p["id"].is_number_unsigned() ? p["id"].get<uint64_t>() : 0;
        std::string who = p.contains("who") && p["who"].is_string() ? p["who"].get<std::string>() : "";
        peers.pending.emplace_back(id, std::move(who));
      }
    }
  }
  if (auto reply = ipc::ipc_request(messages::pipe::Viewers{}); reply) {
    auto doc = json::to_ordered(*reply);
    if (doc.contains("viewers") && doc["viewers"].is_array()) {
      for (const auto& v : doc["viewers"])
        peers.viewers.push_back(v.contains("describe") && v["describe"].is_string() ? v["describe"].get<std::string>()
                                                                                    : "");
    }
  }
  return peers;
}

}  // namespace quelt::support
