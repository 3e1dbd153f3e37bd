// The viewer's secrets at rest (saved passes and tokens, passkey keys):
// sealed under one key kept in the user's keyring for this configuration
// folder. The keyring is asked on a thread of its own and waited for a
// moment only: a keyring that prompts for a password nobody types (a daemon
// without a default collection) never holds a connection up.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "secrets/seal.h"

namespace quelt::viewer {

// How long a secret's sealing or opening waits for the keyring's first answer.
inline constexpr std::chrono::milliseconds kKeyringWait{1500};

// Asks the keyring for the key, once per process, without waiting.
void viewer_data_key_load();
// Runs `ready` once the key has come (at once when it has); never when the
// keyring answers without one.
void viewer_data_key_when_ready(std::function<void()> ready);

// Unlocks a locked keyring through its own question (the person asked:
// never otherwise), then asks it for the key again; `done` runs on a
// thread of its own with viewer_data_key_missing() after (empty: the key
// came).
void viewer_data_key_unlock(std::function<void(std::string missing)> done);

// Why secrets are kept for this session only ("no keyring is set up", "you
// cancelled the keyring's question", "the keyring didn't answer" while it
// hasn't); empty once the key has come.
std::string viewer_data_key_missing();

// "qdp1:…" for viewer.json; none while the keyring hasn't given a key
// within kKeyringWait (the secret is then kept for this session only).
std::optional<std::string> protect_text(std::string_view plain);
// A stored text as used: plain as it is, sealed opened; nothing when it
// can't be opened (the keyring gone, locked or slow, another key, changed bytes).
std::optional<std::string> unprotect_text(std::string_view stored);
bool is_protected_text(std::string_view stored);

// "QDP1…" for a key file; none while the keyring hasn't given a key within
// kKeyringWait (the key is then kept for this session only).
std::optional<std::string> protect_file(std::string_view plain);
// A plain document as it is, a sealed one opened, or why it can't be.
Result<ClearedString> unprotect_file(std::string_view stored);

}  // namespace quelt::viewer
