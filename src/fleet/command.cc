#include "fleet/command.h"

#include <openssl/sha.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/lock_file.h"
#include "fleet/assertion.h"
#include "fleet/fleet.h"
#include "json/declare.h"
#include "messages/rendezvous.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "state/host_key.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

struct Command {
  uint8_t v = 0;
  std::string host;
  std::string action;
  std::string arg;
  std::string nonce;
  uint64_t exp = 0;
};
QUELT_JSON_RECORD(Command, QUELT_F(v), QUELT_F(host), QUELT_F(action), QUELT_F(arg, defaulted), QUELT_F(nonce),
                  QUELT_F(exp));

constexpr size_t kCommandMaxBytes = 1024;
constexpr uint64_t kCommandWindowS = 600;

uint64_t now_s(const FleetHostActions& host) { return host.grants ? host.grants->now() : unix_time_s(); }

bool open_allowed(const Settings& settings, const ManagedPolicies& policies) {
  if (settings.account_open_off) return false;
  auto links = policies.find("links");
  return links == policies.end() || links->second == "on";
}

}  // namespace

Result<std::string> fleet_host_id() {
  auto key = host_key_load_or_create("host-key.pk8");
  if (!key) return key.error();
  auto point = key->public_point();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(point.data(), point.size(), digest);
  return base64::encode_url(std::span<const unsigned char>(digest, 16));
}

namespace {

// The tests every command passes before its assertion: the right computer,
// and an expiry no further than the window ahead.
Result<void> host_and_expiry(const Command& command, uint64_t now) {
  auto id = fleet_host_id();
  if (!id) return id.error();
  if (command.host != *id) return make_error("meant for another computer");
  if (command.exp <= now || command.exp > now + kCommandWindowS) return make_error("that command has expired");
  return {};
}

Result<FleetCommandOutcome> open_command(std::string_view cmd, const Command& command,
                                         const messages::rendezvous::Assertion& assertion,
                                         const FleetHostActions& host) {
  if (!host.grants) return make_error("this computer can't let viewers in from here");
  if (!open_allowed(settings_load(), policy_read_managed())) {
    return make_error("this computer doesn't let your passkey open it (quelt config account-open on)");
  }
  auto openers = fleet_openers_load();
  if (openers.empty()) {
    return make_error(
        "this computer hasn't pinned your passkey. On it, press Add this computer in Quelt (or run quelt account "
        "add) and open the link");
  }
  const uint64_t now = now_s(host);
  if (auto checked = host_and_expiry(command, now); !checked) return checked.error();
  if (command.arg.size() < 40 || command.arg.size() > 64 || !base64_decode_any(command.arg)) {
    return make_error("bad request");
  }
  if (auto good = fleet_verify_assertion(cmd, assertion, openers, fleet_rp_id(), fleet_origin()); !good) {
    return good.error();
  }
  if (auto fresh = fleet_nonce_check(command.nonce, command.exp, now); !fresh) return fresh.error();
  if (auto added = host.grants->add(command.arg); !added) return added.error();
  return FleetCommandOutcome{"Let in. Go back to the Quelt app.", true, FleetAfterStep::kNone};
}

Result<FleetCommandOutcome> action_command(std::string_view cmd, const Command& command,
                                           const messages::rendezvous::Assertion& assertion,
                                           const FleetHostActions& host) {
  auto managers = fleet_managers_load();
  if (managers.empty()) return make_error("this computer isn't set up for actions: run quelt fleet manage on it");
  const uint64_t now = now_s(host);
  if (auto checked = host_and_expiry(command, now); !checked) return checked.error();
  if (auto good = fleet_verify_assertion(cmd, assertion, managers, fleet_rp_id(), fleet_origin()); !good) {
    return good.error();
  }
  if (auto fresh = fleet_nonce_check(command.nonce, command.exp, now); !fresh) return fresh.error();
  auto done = fleet_run_action(command.action, command.arg, host);
  if (!done) return done.error();
  return FleetCommandOutcome{std::move(done->message), true, done->after};
}

// The stored records; nothing when the text is not an array of [text, number].
std::optional<std::vector<std::pair<std::string, uint64_t>>> parse_nonces(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<std::pair<std::string, uint64_t>> out;
  for (const auto& item : parsed) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_number_unsigned()) {
      return std::nullopt;
    }
    out.emplace_back(item[0].get<std::string>(), item[1].get<uint64_t>());
  }
  return out;
}

}  // namespace

bool fleet_account_may_open(const Settings& settings, const ManagedPolicies& policies) {
  return open_allowed(settings, policies) && fleet_openers_count() > 0;
}

FleetCommandOutcome fleet_run_command(std::string_view cmd, const messages::rendezvous::Assertion& assertion,
                                      const FleetHostActions& host) {
  const std::string label = assertion.id.substr(0, 8);
  auto run = [&]() -> Result<FleetCommandOutcome> {
    if (cmd.size() > kCommandMaxBytes) return make_error("command too long");
    auto command = json::from_json<Command>(cmd);
    if (!command) return make_error("not a command: " + command.message());
    if (command->v != 1) return make_error("unknown command version");
    auto outcome = command->action == "open" ? open_command(cmd, *command, assertion, host)
                                             : action_command(cmd, *command, assertion, host);
    if (outcome) fleet_actions_log_append(command->action, command->arg, label, true, outcome->message);
    return outcome;
  };
  auto outcome = run();
  if (outcome) return std::move(*outcome);
  fleet_actions_log_append("refused", "", label, false, outcome.message());
  return {outcome.message(), false, FleetAfterStep::kNone};
}

Result<void> fleet_nonce_check(std::string_view nonce, uint64_t exp, uint64_t now) {
  const fs::path path = fleet_dir() / "nonces.json";
  // Two hosts (or processes) of one folder never both take a nonce.
  auto locked = LockFile::acquire(lock_path_for(path));
  if (!locked) return make_error("lock this computer's record of commands: " + locked.message());
  std::vector<std::pair<std::string, uint64_t>> records;
  auto read = read_file(path);
  if (!read.bytes && !read.failure.missing) {
    return make_error("read this computer's record of commands: " + read.failure.message);
  }
  if (read.bytes) {
    std::error_code ec;
    auto written = fs::last_write_time(path, ec);
    const auto written_s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch())
            .count();
    // Every stored exp lies at most the window after its write, so a file
    // older than that holds nothing that still counts.
    const bool stale = !ec && written_s >= 0 && now > static_cast<uint64_t>(written_s) + kCommandWindowS;
    auto parsed = parse_nonces(*read.bytes);
    if (parsed) {
      records = std::move(*parsed);
    } else if (!stale) {
      return make_error("this computer's record of commands is damaged; try again in a few minutes");
    }
  }
  std::erase_if(records, [&](const auto& r) { return r.second <= now; });
  for (const auto& r : records) {
    if (r.first == nonce) return make_error("that command was already run");
  }
  records.emplace_back(std::string(nonce), exp);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [n, e] : records) out.push_back({n, e});
  AtomicWriteOptions options;
  options.temp_path = fleet_dir() / "nonces.json.tmp";
  return write_file_atomic(path, out.dump(), options);
}

}  // namespace quelt
