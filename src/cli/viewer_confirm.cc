#include "cli/viewer_confirm.h"

#include <chrono>
#include <cstdio>

#include "base/atomic_file.h"
#include "base/text.h"
#include "secrets/random.h"
#include "viewer/passkey.h"

namespace quelt::cli {
namespace {

// The passkey's own confirmation, as a host elsewhere would have it asked.
Result<ConsentResult> ask_user_consent(std::string_view reason) {
  static const std::atomic<bool> kept{false};
  auto confirmed = viewer::confirm_on_this_device(reason, false, kept);
  if (!confirmed) return confirmed.error();
  return *confirmed == viewer::Confirmation::kConfirmed ? ConsentResult::kVerified : ConsentResult::kDeviceNotPresent;
}

}  // namespace

std::string consent_outcome(const Result<ConsentResult>& result) {
  if (!result) return "declined: " + result.error().message;
  switch (*result) {
    case ConsentResult::kVerified: return "verified";
    case ConsentResult::kDeviceNotPresent:
    case ConsentResult::kNotConfigured:
    case ConsentResult::kDisabledByPolicy: return "no verification on this computer";
    default: return "declined: not confirmed";
  }
}

Result<void> write_out_file(const std::filesystem::path& path, std::string_view bytes) {
  unsigned char salt[8];
  if (auto r = fill_random(salt); !r) return r.error();
  const std::string suffix = text::hex_encode(salt, sizeof salt);
  AtomicWriteOptions options;
  options.mode = 0644;
  options.temp_path = path.parent_path() / ("." + path.filename().string() + "." + suffix + ".tmp");
  return write_file_atomic(path, bytes, options);
}

Result<void> viewer_confirm(const std::optional<std::filesystem::path>& out,
                            const std::function<void(std::string_view)>& print) {
  const auto start = std::chrono::steady_clock::now();
  const std::string outcome = consent_outcome(ask_user_consent("use a passkey (a test of the Quelt viewer)"));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char after[64];
  std::snprintf(after, sizeof after, " after %.1fs", seconds);
  const std::string line = outcome + after;
  print(line + "\n");
  if (out) return write_out_file(*out, line);
  return {};
}

}  // namespace quelt::cli
