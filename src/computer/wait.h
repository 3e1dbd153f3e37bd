// Waiting for the screen instead of polling it: until a display (or a region
// of it) has settled, or until something changes there.
#pragma once

#include "computer/actions.h"

namespace quelt::computer {

// Wakes only on the change notification, at the settle time or at the
// deadline; never on a fixed period. Settled means a look at the display
// after the idle time found nothing new, so a starved capture waits on (to
// the deadline at most) rather than answering "nothing changed" unseen.
Outcome agent_wait_for_change(AgentServices& s, const AgentCall& call, const messages::action::WaitForChange& a);

}  // namespace quelt::computer
