// The first-run wizard's pages as page models drawn as steps, each built
// from the state and what the Store shows, with what each of its controls
// does. Nothing here changes anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/click_table.h"
#include "app/page.h"
#include "app/setup_state.h"
#include "base/result.h"

namespace quelt::app {

class QueltApp;

// "STEP 2 OF 2" on Connect, "STEP 1 OF 2" otherwise.
std::string setup_step_eyebrow(uint8_t step);

// A step as drawn: `page.step` is set, and its one section holds the rows
// (Welcome's two choice cards, the other steps' lines).
struct SetupPage {
  Page page;
  ClickTable<SetupAction> clicks;
};

SetupPage render_setup_wizard(const SetupState& setup, const SetupFacts& facts);

// A click on the wizard as drawn: what its table says, done by `app`; false
// for an id the page didn't draw.
bool setup_page_click(QueltApp& app, const SetupPage& drawn, std::string_view id);

// Blocking: the device link as the home page makes it, a week for one
// device from any network with full control.
Result<MadeLink> setup_link_job();

}  // namespace quelt::app
