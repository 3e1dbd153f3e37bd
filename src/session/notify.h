// Telling the person at the computer that something happened: a desktop
// notification on a short-lived thread, or in test mode a test record.
#pragma once

#include <string>
#include <string_view>

namespace quelt::session {

// "&", "<", ">" and the double quote as entities, in that order; the
// apostrophe stays.
std::string toast_escape(std::string_view text);

// Shows the notification on a thread of its own and returns at once. The
// body is escaped here: notification servers read it as markup.
void viewer_toast(std::string title, std::string body);

// Test mode: one record of kind "notification", {"title", "body"}.
void record_notification(const std::string& title, const std::string& body);

// Test mode records, otherwise shows.
void notify_person(std::string title, std::string body);

}  // namespace quelt::session
