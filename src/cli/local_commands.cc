#include "cli/local_commands.h"

#include "access/passes.h"
#include "json/declare.h"
#include "secrets/random.h"
#include "secrets/token.h"
#include "service/service_url.h"
#include "state/connlog.h"
#include "state/host_key.h"

namespace quelt::cli {

namespace {

// clang-format off
struct RevokedJson { uint64_t revoked = 0; };
QUELT_JSON_RECORD(RevokedJson, QUELT_F(revoked));
// Every member of a log entry, `detail` even when empty, unlike the log's own lines.
struct ConnectionJson { uint64_t start = 0; uint64_t secs = 0; std::string device; std::string how; bool remote = false;
                        std::string peer; std::string detail; };
QUELT_JSON_RECORD(ConnectionJson, QUELT_F(start), QUELT_F(secs), QUELT_F(device), QUELT_F(how), QUELT_F(remote),
                  QUELT_F(peer), QUELT_F(detail));
struct ConnectionsJson { std::vector<ConnectionJson> connections; };
QUELT_JSON_RECORD(ConnectionsJson, QUELT_F(connections));
// clang-format on

std::string revoked_json(size_t n) { return json::to_json(RevokedJson{n}) + "\n"; }

}  // namespace

Result<void> link_revoke(const std::filesystem::path& access_store, std::string_view id, bool json,
                         const Print& print) {
  if (!id.empty()) {
    auto one = access_revoke_pass_by_id(access_store, id);
    if (!one) return one.error();
    if (!*one) return make_error("no single device matches " + std::string(id) + "; see quelt link --list");
    print(json ? revoked_json(1) : std::string("Revoked. That device lost access within seconds.\n"));
    return {};
  }
  auto n = access_revoke_all(access_store);
  if (!n) return n.error();
  if (json) {
    print(revoked_json(*n));
  } else {
    print("Revoked. " + std::to_string(*n) + " device" + (*n == 1 ? "" : "s") +
          " signed in with a magic link lost access; unused links no longer work.\n");
  }
  return {};
}

Result<void> log_command(size_t count, bool json, const Print& print) {
  auto entries = connlog_read(count);
  if (json) {
    ConnectionsJson out;
    for (const auto& e : entries) {
      out.connections.push_back({e.start, e.secs, e.device, e.how, e.remote, e.peer, e.detail});
    }
    print(quelt::json::to_json(out) + "\n");
    return {};
  }
  if (entries.empty()) {
    print("No connections yet.\n");
    return {};
  }
  std::string out;
  for (const auto& entry : entries) out += connlog_format_entry(entry) + "\n";
  print(out);
  return {};
}

Result<void> token_command(const std::filesystem::path& token_file, bool reset, const Print& print,
                           const Print& notice) {
  if (reset) {
    // Written over the old one through a rename, so a failure leaves the old token working.
    auto fresh = random_hex(16);
    if (!fresh) return fresh.error();
    if (auto written = token_file_write(token_file, *fresh); !written) return written;
  }
  auto token = token_load_or_create(token_file);
  if (!token) return token.error();
  print(*token + "\n");
  if (reset) notice("New token saved. The running host uses it for new connections right away.\n");
  return {};
}

Result<void> remote_address_command(const Print& print) {
  auto key = host_key_load_or_create("host-key.pk8");
  if (!key) return key.error();
  print(remote_app_url(*key) + "\n");
  return {};
}

Result<void> wake_command(std::string_view target, const std::filesystem::path& peers_file, const WolDestination& to,
                          const Print& print) {
  auto sent = wol_wake(target, peers_file, to);
  if (!sent) return sent.error();
  print("Sent a wake-up to " + std::string(target) + " (" + *sent + ").\n");
  return {};
}

}  // namespace quelt::cli
