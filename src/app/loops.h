// The Store's five refresh loops and its one-off refreshes. Every cycle does
// its slow work on the background and applies on the UI executor; the next
// cycle waits its period from the end of that apply, so one loop never
// overlaps itself. The loops hold the Store weakly and end with it.
#pragma once

#include <chrono>
#include <memory>

namespace quelt::app {

class Store;

inline constexpr std::chrono::milliseconds kHostStatePeriod{1'000};
inline constexpr std::chrono::milliseconds kTailnetPeriod{10'000};
inline constexpr std::chrono::milliseconds kSavedComputersPeriod{10'000};
inline constexpr std::chrono::milliseconds kAccountPeriod{30'000};
inline constexpr std::chrono::milliseconds kUpdatesPeriod{1'800'000};

// The host key once; host state, tailnet, saved computers, account,
// updates, in that order.
void store_loops_start(const std::shared_ptr<Store>& store);

// One snapshot applied (the nearby list untouched); the tailnet replaced
// without comparing; the saved computers located anew.
void store_host_state_refresh(Store& store);
void store_tailnet_refresh(Store& store);
void store_saved_computers_refresh(Store& store);

}  // namespace quelt::app
