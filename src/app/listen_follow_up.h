// What the app does after it saved a listen address: the firewall rule is
// checked against it, never brought in line with an administrator's
// password; the person is told the command that makes it fit.
#pragma once

#include "app/host_actions_settings.h"

namespace quelt {
struct ListenScopeOps;
}

namespace quelt::app {

ListenScopeFollowUp app_listen_follow_up(const ListenScopeOps& firewall);

}  // namespace quelt::app
