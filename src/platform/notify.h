// Desktop notifications: freedesktop notifications over the session's D-Bus
// when there is one, else a log line. Blocks the calling thread for the
// D-Bus round trip, so callers run it off their event loops.
#pragma once

#include <string>

namespace quelt {

// Shows a notification with a plain-text title and a body that may hold the
// notification markup (`&`, `<`, `>` escaped by the caller). A failure is
// logged as a warning "couldn't show a notification: {}", never returned.
void toast_show(const std::string& title, const std::string& body_markup);

}  // namespace quelt
