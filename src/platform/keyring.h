// The user's keyring (the freedesktop Secret Service: GNOME Keyring,
// KWallet): one secret per application and folder, opened by the user's
// login and open to that user's programs without a question.
#pragma once

#include <span>
#include <string>

#include "base/result.h"

namespace quelt {

// Fills `out` with the 32-byte key kept for `application` and `folder`;
// when none is kept yet, keeps `fresh` and fills `out` with it. Blocking.
// Fails with the reason when no Secret Service answers (no session bus,
// none running, the keyring locked or refusing).
Result<void> keyring_key(const std::string& application, const std::string& folder,
                         std::span<const unsigned char, 32> fresh, std::span<unsigned char, 32> out);

}  // namespace quelt
