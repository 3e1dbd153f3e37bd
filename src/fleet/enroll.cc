// Pinning the account's passkeys on this computer: enrolment pins, the
// HMAC proof that the link was seen, and the two lists of pinned keys.
#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/blocking_pool.h"
#include "base/clock.h"
#include "fleet/account_records.h"
#include "fleet/assertion.h"
#include "fleet/command.h"
#include "fleet/fleet.h"
#include "json/record.h"
#include "json/traits.h"
#include "secrets/random.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kEnrollLifeS = 900;
constexpr size_t kOpenersMax = 20;
constexpr size_t kManagersMax = 8;
constexpr size_t kCredMaxBytes = 1024;
// id-ecPublicKey on P-256 around a 66-byte bit string.
constexpr unsigned char kSpkiPrefix[26] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                           0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                           0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

Result<std::string> begin(const char* file) {
  unsigned char bytes[16];
  if (!fill_random(bytes)) return make_error("random");
  const std::string pin = base64::encode_url(std::span<const unsigned char>(bytes, sizeof bytes));
  const std::string text = json::to_json(fleet::EnrollmentFile{pin, unix_time_s() + kEnrollLifeS});
  // A pin is a secret: the owner's alone, like the other state files.
  if (auto written = write_file_replace(fleet_dir() / file, text); !written) return written.error();
  auto id = fleet_host_id();
  if (!id) return id.error();
  return *id + "." + pin;
}

Result<fleet::EnrollmentFile> read_enrollment(const char* file) {
  auto read = read_file(fleet_dir() / file);
  if (!read.bytes) return make_error(read.failure.message);
  const size_t start = read.bytes->find_first_not_of(" \t\r\n");
  bool syntax = false;
  auto parsed = json::from_json_body<fleet::EnrollmentFile>(*read.bytes, &syntax);
  if (!parsed && syntax) return make_error("expected JSON");
  if (!parsed || start == std::string::npos || (*read.bytes)[start] != '{')
    return make_error("expected pin and expires");
  return parsed;
}

bool proof_holds(std::string_view pin, std::string_view first_line, std::string_view host_id, std::string_view cred,
                 std::string_view key, std::string_view mac) {
  std::string text(first_line);
  for (std::string_view line : {host_id, cred, key}) {
    text.push_back('\n');
    text.append(line);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), pin.data(), static_cast<int>(pin.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &n);
  return mac.size() == n && CRYPTO_memcmp(mac.data(), digest, n) == 0;
}

bool cred_ok(std::string_view cred) {
  return !cred.empty() && cred.size() <= kCredMaxBytes && base64_decode_any(cred).has_value();
}

// The 65-byte point of a received key, as base64url.
Result<std::string> point_of(std::string_view key) {
  auto der = base64_decode_any(key);
  if (!der) return make_error("bad key");
  if (der->size() != 91 ||
      !std::equal(std::begin(kSpkiPrefix), std::end(kSpkiPrefix), der->begin(),
                  [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }) ||
      (*der)[26] != 0x04) {
    return make_error("not an ES256 passkey");
  }
  return base64::encode_url(std::string_view(*der).substr(26));
}

Result<void> save_list(const char* name, const std::vector<FleetManager>& list) {
  return write_file_replace(fleet_dir() / name, json::pretty(json::value_to_json(list)));
}

// Removes any entry of `cred`, then appends it; refused when the list is full
// of others.
Result<std::vector<FleetManager>> pin_into(std::vector<FleetManager> list, size_t max, std::string_view cred,
                                           std::string point, const char* full) {
  const bool known = std::any_of(list.begin(), list.end(), [&](const FleetManager& m) { return m.cred == cred; });
  if (list.size() >= max && !known) return make_error(full);
  std::erase_if(list, [&](const FleetManager& m) { return m.cred == cred; });
  list.push_back({std::string(cred), std::move(point), unix_time_s()});
  return list;
}

// The opener enrolment, when it vouches for this key; nothing (silently)
// when it does not apply.
std::optional<Result<std::string>> enroll_opener(std::string_view key, std::string_view cred, std::string_view mac) {
  auto mac_bytes = base64_decode_any(mac);
  if (!mac_bytes || !cred_ok(cred)) return std::nullopt;
  auto enrollment = read_enrollment("enroll-open.json");
  if (!enrollment || unix_time_s() >= enrollment->expires) return std::nullopt;
  auto id = fleet_host_id();
  if (!id) return std::nullopt;
  auto pin = base64_decode_any(enrollment->pin);
  if (!pin || !proof_holds(*pin, "quelt-open-v1", *id, cred, key, *mac_bytes)) return std::nullopt;

  auto point = point_of(key);
  if (!point) return Result<std::string>(point.error());
  auto list = pin_into(fleet_openers_load(), kOpenersMax, cred, std::move(*point),
                       "as many passkeys as it can hold: quelt account remove first");
  if (!list) return Result<std::string>(list.error());
  if (auto saved = save_list("openers.json", *list); !saved) return Result<std::string>(saved.error());
  fleet_actions_log_append("enroll", "open", cred, true, "passkey pinned to open this computer");
  return Result<std::string>(std::string("This passkey can now open this computer."));
}

}  // namespace

Result<std::string> fleet_open_begin() { return begin("enroll-open.json"); }

Result<std::string> fleet_manage_begin() {
  auto part = begin("enroll.json");
  if (!part) return part.error();
  return fleet_origin_of(fleet_service_base()) + "/computers#manage=" + *part;
}

bool fleet_managers_any() { return !fleet_managers_load().empty(); }

Result<void> fleet_managers_save(const std::vector<FleetManager>& managers) {
  return save_list("managers.json", managers);
}

Result<std::string> fleet_enroll(std::string_view key, std::string_view cred, std::string_view mac) {
  if (auto opened = enroll_opener(key, cred, mac)) return std::move(*opened);

  auto enrollment = read_enrollment("enroll.json");
  if (!enrollment) return make_error("no enrollment is open: run quelt fleet manage: " + enrollment.message());
  if (unix_time_s() >= enrollment->expires) return make_error("that link has expired: run quelt fleet manage again");
  if (!cred_ok(cred)) return make_error("bad credential id");
  auto point = point_of(key);
  if (!point) return point.error();
  auto id = fleet_host_id();
  if (!id) return id.error();
  auto pin = base64_decode_any(enrollment->pin);
  if (!pin) return make_error("bad pin");
  auto mac_bytes = base64_decode_any(mac);
  if (!mac_bytes) return make_error("bad mac");
  if (!proof_holds(*pin, "quelt-manage-v1", *id, cred, key, *mac_bytes)) {
    return make_error("that wasn't vouched for by this computer's link");
  }
  auto list = pin_into(fleet_managers_load(), kManagersMax, cred, std::move(*point),
                       "as many passkeys as it can hold: quelt fleet manage off first");
  if (!list) return list.error();
  if (auto saved = fleet_managers_save(*list); !saved) return saved.error();
  // A manage link pins one passkey only.
  std::error_code ec;
  fs::remove(fleet_dir() / "enroll.json", ec);
  fleet_actions_log_append("enroll", "", cred, true, "passkey pinned");
  if (fleet_is_enabled()) {
    boost::asio::post(blocking_executor(), [] { (void)fleet_report_build(FleetReportKind::kReport); });
  }
  return std::string("This account can now manage this computer.");
}

}  // namespace quelt
