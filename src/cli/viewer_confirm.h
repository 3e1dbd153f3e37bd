// `viewer-confirm`: asks this computer's user verification, as a passkey
// confirmation would, and reports what came of it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt::cli {

// The result codes of a user-consent verifier.
enum class ConsentResult {
  kVerified = 0,
  kDeviceNotPresent,
  kNotConfigured,
  kDisabledByPolicy,
  kDeviceBusy,
  kRetriesExhausted,
  kCanceled
};

// "verified", "no verification on this computer", or "declined: …".
std::string consent_outcome(const Result<ConsentResult>& result);

// Asks the verifier the viewer's passkeys use (polkit), prints "<outcome> after <s.s>s" and, with `out`, writes that
// line there too. Fails only when writing `out` fails.
Result<void> viewer_confirm(const std::optional<std::filesystem::path>& out,
                            const std::function<void(std::string_view)>& print);

// Writes `bytes` to `path` (created or replaced) through a temporary file of
// a unique name beside it.
Result<void> write_out_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quelt::cli
