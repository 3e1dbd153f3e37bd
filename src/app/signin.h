// Signing this computer in to its account without a password: a one-time
// link opened in the browser, then a poll every 2 s until the browser
// sign-in completed, failed or the link expired.
#pragma once

#include <memory>
#include <string>

#include "app/jobs.h"

namespace quelt::app {

class Store;

inline constexpr std::chrono::milliseconds kSignInPollPeriod{2'000};
inline constexpr std::string_view kSignedOutText = "Signed out. This app no longer lists your account's computers.";

// "Signed in. 1 computer on your account." / "Signed in. {n} computers on
// your account.".
std::string signed_in_text(size_t computers);

// Starts a new attempt (superseding any under way) from `window`.
void account_sign_in_begin(Store& store, const std::shared_ptr<AppContext>& app, WindowId window);
// Drops the account's computers and any attempt at once, then signs out at
// the service as a job of `window`.
void account_sign_out(Store& store, const std::shared_ptr<AppContext>& app, WindowId window);

}  // namespace quelt::app
