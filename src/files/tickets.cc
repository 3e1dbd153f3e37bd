#include "files/tickets.h"

#include <map>
#include <mutex>

#include "secrets/random.h"

namespace quelt::files {

namespace {

std::mutex g_mu;
std::map<std::string, std::chrono::steady_clock::time_point> g_tickets;

bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string browse_ticket_at(std::chrono::steady_clock::time_point now) {
  auto hex = random_hex(18);
  // Without system randomness no ticket can be safe: none is issued, and
  // the empty text never opens a download.
  if (!hex) return "";
  std::lock_guard lock(g_mu);
  std::erase_if(g_tickets, [&](const auto& t) { return now - t.second >= kTicketLifetime; });
  g_tickets[*hex] = now;
  return *hex;
}

bool browse_ticket_valid_at(std::string_view ticket, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(g_mu);
  bool found = false;
  // Every ticket is compared whole, so the time taken tells nothing about
  // how much of a guess was right.
  for (const auto& [t, issued] : g_tickets) {
    bool match = same(t, ticket) && now - issued < kTicketLifetime;
    found = found || match;
  }
  return found;
}

std::string browse_ticket() { return browse_ticket_at(std::chrono::steady_clock::now()); }
bool browse_ticket_valid(std::string_view ticket) {
  return browse_ticket_valid_at(ticket, std::chrono::steady_clock::now());
}

}  // namespace quelt::files
