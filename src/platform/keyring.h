// The user's keyring (the freedesktop Secret Service: GNOME Keyring,
// KWallet): one secret per application and folder, opened by the user's
// login and open to that user's programs without a question.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt {

// Why no key was kept, in the words a person is told.
inline constexpr std::string_view kKeyringNoneSetUp = "no keyring is set up";
inline constexpr std::string_view kKeyringCancelled = "you cancelled the keyring's question";
inline constexpr std::string_view kKeyringLocked = "the keyring is locked";

// Fills `out` with the 32-byte key kept for `application` and `folder`;
// when none is kept yet, keeps `fresh` in a keyring that exists and fills
// `out` with it (a keyring is never made: kKeyringNoneSetUp). Blocking.
// Never asks anything: a locked keyring is kKeyringLocked. Fails with the
// reason when no Secret Service answers (no session bus, none running, the
// keyring refusing).

Result<void> keyring_key(const std::string& application, const std::string& folder,
                         std::span<const unsigned char, 32> fresh, std::span<unsigned char, 32> out);

// Unlocks the keyring keyring_key keeps its keys in, through the keyring's
// own question: only when the person asked for it. Blocking until they
// answer; kKeyringCancelled when they dismiss it.
Result<void> keyring_unlock();

}  // namespace quelt
