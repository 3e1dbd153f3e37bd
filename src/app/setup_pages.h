// The first-run wizard's pages as plain data, each built from the state and
// what the Store shows, with what each of its controls does. The Qt side
// draws a `SetupPage` (qt/setup_view.h); nothing here changes anything.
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

struct SetupCard {
  std::string id;
  std::string icon;
  std::string title;
  std::string description;
};

struct SetupPage {
  uint8_t step = kSetupWelcome;
  uint8_t progress = 0;   // highlighted segments of two; 0: no bar
  bool app_icon = false;  // 88 px, on Welcome
  std::string eyebrow;    // empty on Welcome
  std::string title;
  std::string body;
  std::vector<SetupCard> cards;
  std::vector<Row> rows;
  std::vector<Control> buttons;  // the page's last line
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
