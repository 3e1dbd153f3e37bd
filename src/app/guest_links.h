// Guest links made from the app: the Invite page's form, what it asks of the
// one link maker, and the sentence shown beside the link. The home page and
// the wizard make their device links through the same function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "access/records.h"
#include "app/jobs.h"
#include "app/list_items.h"
#include "app/own_tasks.h"
#include "app/snapshot.h"
#include "base/result.h"

namespace quelt::app {

struct LinkDuration {
  std::string_view label;
  uint64_t seconds;
};
inline constexpr std::array<LinkDuration, 5> kLinkDurations = {{
    {"30 min", 1800},
    {"1 hour", 3600},
    {"1 day", 86400},
    {"1 week", 604800},
    {"30 days", 2592000},
}};

// The device links of the home page and the wizard: a week, full control.
inline constexpr uint64_t kDeviceLinkSecs = 604800;

// The Invite page's form; it lives as long as the window and is not saved.
struct InviteForm {
  size_t duration = 2;  // into kLinkDurations: "1 day"
  bool control = true;  // off: the guest only watches
  LinkFormOptions options;
  bool more_options = false;
  bool making = false;
  std::optional<MadeLink> made;  // shown until "Done"
};

// The status's URL says the host is served on the tailnet: "https://" and
// at least 8 bytes.
bool tailnet_address(const HostSnapshot& snapshot);

// What a link made from the form asks for.
struct LinkRequest {
  uint64_t seconds = 0;
  bool anywhere = true;
  Scope scope;
  bool operator==(const LinkRequest&) const = default;
};
// "Only on my Tailscale network" counts only for a host served there; any
// other link works from anywhere.
LinkRequest link_request_from_form(const InviteForm& form, const HostSnapshot& snapshot);

// "Works on one device, within 15 minutes. Gives that device {} ({})."
std::string link_note(uint64_t grant_secs, const Scope& scope);

// Blocking. A host whose status is missing, older than 6 s at `now` or
// without a URL gives "Quelt isn't running. Turn it on first."; the link
// maker's own errors come back unchanged.
Result<MadeLink> link_create_from_app(const LinkRequest& request, uint64_t now);

// The form's "Create link": the request taken from the form as it is now,
// the flag set and the page drawn, then the link made on the blocking pool.
// A failure keeps the card that was shown; the Store is refreshed either way.
// Nothing while one is being made.
void guest_link_make(const std::shared_ptr<InviteForm>& form, const HostSnapshot& snapshot,
                     const std::shared_ptr<AppContext>& app, WindowId window, std::function<void()> redraw);

}  // namespace quelt::app
