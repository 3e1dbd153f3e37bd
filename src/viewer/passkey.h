// The viewer as its own passkey authenticator: one P-256 key per credential
// in `viewer-passkeys` of the configuration folder, answering a host's
// `passkey` request with what a browser's WebAuthn would give. The key files
// are the owner's alone (0600 in a 0700 folder), sealed under the user's
// keyring (viewer/protect.h); a plain PKCS#8 document is still accepted.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messages/hello.h"
#include "messages/server_msg.h"
#include "viewer/ports.h"

namespace quelt::viewer {

std::filesystem::path viewer_passkeys_dir();

// Whether the person at this computer confirmed, asked of polkit (the
// action below): a host on this same computer counts as confirmed without
// asking; nobody to ask gives not verified; the person closing the question,
// or its answer no longer wanted, "not confirmed". Blocking, for at most
// the host's own passkey wait.
inline constexpr const char* kConfirmAction = "org.quelt.viewer.confirm";
enum class Confirmation { kConfirmed, kNotVerified };
Result<Confirmation> confirm_on_this_device(std::string_view prompt, bool origin_is_local,
                                            const std::atomic<bool>& dropped);

// An origin of this same computer: http with the host exactly localhost,
// 127.0.0.1 or [::1], and at most a port after it.
bool passkey_origin_is_local(std::string_view origin);

// The text after "://" (all of it without one) up to the first ':' or '/'.
std::string passkey_rp_id_of(std::string_view origin);

// The answer to a host's `passkey` request, or the reason there is none.
// Blocking while the person is asked; `dropped` withdraws the question.
Result<messages::Response> passkey_answer(const std::string& origin, const std::string& computer,
                                          const messages::Challenge& request, const std::atomic<bool>& dropped);

// passkey_answer as the engine's port.
PasskeyAnswerer viewer_passkey_answerer();

}  // namespace quelt::viewer
