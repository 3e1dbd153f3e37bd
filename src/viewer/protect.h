// The viewer's secrets at rest (saved passes and tokens, passkey keys):
// sealed under one key kept in the user's keyring for this configuration
// folder. Where no keyring answers they stay plain in the owner-only files,
// with one warning per process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "secrets/seal.h"

namespace quelt::viewer {

// Reads the key from the keyring, once per process. Blocking: the engine
// calls it off its runtime threads before the first secret is touched.
void viewer_data_key_load();

// "qdp1:…" for viewer.json; the plain text without a key.
std::string protect_text(std::string_view plain);
// A stored text as used: plain as it is, sealed opened; nothing when it
// can't be opened (the keyring gone or locked, another key, changed bytes).
std::optional<std::string> unprotect_text(std::string_view stored);
bool is_protected_text(std::string_view stored);

// "QDP1…" for a key file; the plain document without a key.
Result<std::string> protect_file(std::string_view plain);
// A plain document as it is, a sealed one opened, or why it can't be.
Result<ClearedString> unprotect_file(std::string_view stored);

}  // namespace quelt::viewer
