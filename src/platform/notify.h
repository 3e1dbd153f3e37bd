// Desktop notifications: freedesktop notifications over the session's D-Bus
// when there is one, else a log line. Blocks the calling thread for the
// D-Bus round trip, so callers run it off their event loops.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quelt {

// Shows a notification with a plain-text title and a body that may hold the
// notification markup (`&`, `<`, `>` escaped by the caller), under Quelt's
// name, desktop entry and icon. A failure is logged as a warning "couldn't
// show a notification: {}", never returned.
void toast_show(const std::string& title, const std::string& body_markup);

// "&", "<", ">" and the double quote as entities, in that order; the
// apostrophe stays.
std::string toast_escape(std::string_view text);

// Shows the notification on the blocking pool and returns at once. The body
// is escaped here: notification servers read it as markup.
void toast_post(std::string title, std::string body);

// `quelt/icon.png` under the local application-data folder.
std::filesystem::path toast_icon_path();

// Writes the app icon to `toast_icon_path()` when no file is there; a file
// the user put there stays. Failures are ignored: the notification goes on
// without its picture.
void toast_icon_ensure();

}  // namespace quelt
