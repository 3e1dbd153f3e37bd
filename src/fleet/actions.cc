#include "fleet/command.h"

namespace quelt {

// The actions themselves (reports, scripts, updates, restarts) come later;
// until then a manager's command is checked and logged, then refused here.
Result<FleetActionDone> fleet_run_action(std::string_view, std::string_view) {
  return make_error("that action isn't available on this computer yet");
}

}  // namespace quelt
