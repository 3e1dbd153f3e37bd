#include "cli/local_commands.h"

#include <nlohmann/json.hpp>

#include "access/passes.h"
#include "secrets/random.h"
#include "secrets/token.h"
#include "service/service_url.h"
#include "state/connlog.h"
#include "state/host_key.h"

namespace quelt::cli {

namespace {

std::string revoked_json(size_t n) { return nlohmann::ordered_json{{"revoked", n}}.dump() + "\n"; }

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
    auto list = nlohmann::ordered_json::array();
    for (const auto& e : entries) {
      list.push_back({{"start", e.start},
                      {"secs", e.secs},
                      {"device", e.device},
                      {"how", e.how},
                      {"remote", e.remote},
                      {"peer", e.peer},
                      {"detail", e.detail}});
    }
    nlohmann::ordered_json out{{"connections", std::move(list)}};
    print(out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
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
