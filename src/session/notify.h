// Telling the person at the computer that something happened: a desktop
// notification on a short-lived thread, or in test mode a test record.
#pragma once

#include <string>
#include <string_view>

namespace quelt::session {

// Test mode: one record of kind "notification", {"title", "body"}.
void record_notification(const std::string& title, const std::string& body);

// Test mode records, otherwise shows.
void notify_person(std::string title, std::string body);

}  // namespace quelt::session
