// Download tickets for GET /files/raw: 18 random bytes as 36 hexadecimal
// characters, valid for 15 minutes for any path inside the file root.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quelt::files {

inline constexpr std::chrono::seconds kTicketLifetime{900};

// A new ticket (empty without system randomness); tickets 900 s or older
// are dropped on the way.
std::string browse_ticket();
// Whether `ticket` was issued less than 900 s ago. Compares in constant time.
bool browse_ticket_valid(std::string_view ticket);

// The same with the clock given, for tests.
std::string browse_ticket_at(std::chrono::steady_clock::time_point now);
bool browse_ticket_valid_at(std::string_view ticket, std::chrono::steady_clock::time_point now);

}  // namespace quelt::files
