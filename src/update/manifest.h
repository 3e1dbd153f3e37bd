// The release manifest of the update service: which version the install
// script is, the script's SHA-256 and until when it may be installed, signed
// as a whole with the build's key, so that neither an older release nor a
// changed script can be passed off as the current one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt::update {

// `/manifest.json`; its Ed25519 signature over the exact bytes is
// `/manifest.json.sig` (64 bytes).
struct ReleaseManifest {
  std::string version;
  std::string sha256;    // of `install.sh`, lower-case hex
  int64_t expires = 0;   // Unix seconds
  std::string channel;   // the release line, "stable"
  std::string platform;  // the build it is for, "linux-x86_64"
};

// This build's release line and platform, which a manifest must name.
std::string_view update_channel();
std::string_view update_platform();

// Whether `signature` signs `bytes` with the build's key; a build without a
// key trusts nothing.
bool update_signature_ok(std::string_view bytes, std::string_view signature);

// The record of a manifest's bytes, with no field it doesn't know, for this
// build's release line and platform. Says nothing of who signed it.
Result<ReleaseManifest> manifest_read(std::string_view bytes);

// Checks in this order: the signature, the record (`manifest_read`), the
// expiry against `now`, then the
// version: newer than this build's, or when `wanted` names one, exactly that
// one (older or not).
Result<ReleaseManifest> manifest_check(std::string_view bytes, std::string_view signature, int64_t now,
                                       const std::optional<std::string>& wanted);

// The script the manifest names, byte for byte, by its digest.
Result<void> manifest_script_check(const ReleaseManifest& manifest, std::string_view script);

}  // namespace quelt::update
