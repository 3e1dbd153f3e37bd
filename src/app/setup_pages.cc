#include "app/setup_pages.h"

#include <utility>

#include "app/choice_controls.h"
#include "app/guest_links.h"
#include "app/root_view.h"
#include "base/clock.h"

namespace quelt::app {

namespace {

constexpr int kQrSide = 168;
constexpr const char* kSafariTip = "Tip: in Safari, Share \u203a Add to Home Screen opens Quelt full screen.";

Row failed_row(SetupPage& page, const std::string& error, SetupAction retry) {
  page.clicks.add("retry", retry);
  return icon_row("circle-alert", Role::danger, "That didn't work", error, {button("retry", "Try again")});
}

void welcome(SetupPage& page) {
  page.app_icon = true;
  page.title = "Welcome to Quelt";
  page.body = "What would you like to do?";
  page.cards = {
      {"choose-help", "hand", "Get help from someone",
       "Someone you trust sees this screen and helps you. Nothing is installed, and it ends when you close it."},
      {"choose-install", "monitor-smartphone", "Use this computer from my other devices",
       "Quelt sets itself up. Then open this computer from your iPad, phone or any browser."},
  };
  page.buttons = {button("skip-setup", "Not now", Style::ghost)};
  page.clicks.add("choose-help", SetupAction::get_help);
  page.clicks.add("choose-install", SetupAction::turn_on);
  page.clicks.add("skip-setup", SetupAction::finish);
}

void service(SetupPage& page, const SetupState& setup, const SetupFacts& facts) {
  page.progress = 1;
  page.title = "Turning on Quelt";
  page.body = "It runs quietly in the background and starts when you log in. Its icon is in the notification area.";
  if (setup.error) {
    page.rows.push_back(failed_row(page, *setup.error, SetupAction::turn_on));
  } else if (facts.has_status) {
    page.rows.push_back(icon_row("circle-check", Role::success, "Quelt is on", "", {}));
  } else {
    page.rows.push_back(
        icon_row("loader-circle", Role::muted_foreground, "Setting up\u2026", "This takes a few seconds.", {}));
  }
  if (facts.has_status && !setup.busy) {
    page.buttons.push_back(button("svc-next", "Continue", Style::primary));
    page.clicks.add("svc-next", SetupAction::service_next);
  }
}

// The state, and "Allow…" only where a click does something here: no
// settings page of this system grants either, but the screen's waits for
// the host to come back with a display.
std::vector<Control> permission_controls(bool granted, bool waiting, std::optional<std::string> allow_id) {
  std::vector<Control> controls;
  if (auto state = permission_state(granted, waiting)) controls.push_back(std::move(*state));
  if (!granted && allow_id) controls.push_back(button(std::move(*allow_id), "Allow\u2026"));
  return controls;
}

void permissions(SetupPage& page, const SetupState& setup, const SetupFacts& facts) {
  page.title = "Let Quelt see and use this screen";
  page.body = "Quelt can see and use this screen once it runs; this page moves on by itself.";
  page.rows.push_back(icon_row("monitor", Role::primary, "Show this screen", "Screen capture.",
                               permission_controls(facts.screen_allowed, setup.waiting, "allow-screen")));
  if (!facts.screen_allowed) page.clicks.add("allow-screen", SetupAction::permission_wait);
  // Only the screen's row waits: the wait restarts the host for the screen.
  page.rows.push_back(icon_row("mouse-pointer-click", Role::primary, "Use the mouse and keyboard", "Accessibility.",
                               permission_controls(facts.input_allowed, false, std::nullopt)));
  Control next = button("perm-next", "Continue", Style::primary);
  next.enabled = facts.screen_allowed && facts.input_allowed;
  page.buttons = {button("perm-skip", "Skip for now", Style::ghost), std::move(next)};
  page.clicks.add("perm-skip", SetupAction::permission_skip);
  if (facts.screen_allowed && facts.input_allowed) page.clicks.add("perm-next", SetupAction::permission_next);
}

void connect(SetupPage& page, const SetupState& setup, const SetupFacts& facts) {
  page.progress = 2;
  page.title = "Connect your iPad or phone";
  page.body = "Quelt opens in its browser. Nothing to install there.";
  if (auto target = setup_qr_target(setup, facts)) {
    page.rows.push_back(plain_row({qr_code("setup-qr", *target, kQrSide)}));
    page.rows.push_back(setting_row("Point your iPad's camera here",
                                    facts.tailnet_address
                                        ? "Or open this address on any device signed in to your Tailscale."
                                        : "Or send it the link. It works once, on one device, from any network, and "
                                          "keeps that device connected for a week.",
                                    {}));
    Control copy = button("copy-setup-url", "Copy");
    copy.icon = "copy";
    page.rows.push_back(plain_row({mono_text(*target), std::move(copy)}));
    page.clicks.add("copy-setup-url", SetupAction::copy_url);
  } else if (setup.error) {
    page.rows.push_back(failed_row(page, *setup.error, SetupAction::link_retry));
  } else {
    page.rows.push_back(icon_row("loader-circle", Role::muted_foreground, "Making a link for your iPad\u2026", "", {}));
  }
  page.rows.push_back(empty_note(
      facts.local_address ? "Another computer on this network? Install Quelt there and this one shows up under "
                            "Machines (or type " +
                                *facts.local_address + "). " + kSafariTip
                          : std::string(kSafariTip)));
  Control done = button("finish", "Done", Style::primary);
  done.icon = "check";
  page.buttons = {std::move(done)};
  page.clicks.add("finish", SetupAction::finish);
}

}  // namespace

std::string setup_step_eyebrow(uint8_t step) { return step == kSetupConnect ? "STEP 2 OF 2" : "STEP 1 OF 2"; }

SetupPage render_setup_wizard(const SetupState& setup, const SetupFacts& facts) {
  SetupPage page;
  page.step = setup.step;
  switch (setup.step) {
    case kSetupService: service(page, setup, facts); break;
    case kSetupPermissions: permissions(page, setup, facts); break;
    case kSetupConnect: connect(page, setup, facts); break;
    default: welcome(page); return page;
  }
  page.eyebrow = setup_step_eyebrow(setup.step);
  return page;
}

bool setup_page_click(QueltApp& app, const SetupPage& drawn, std::string_view id) {
  const SetupAction* action = drawn.clicks.find(id);
  if (action == nullptr) return false;
  app.setup_act(*action);
  return true;
}

Result<MadeLink> setup_link_job() {
  return link_create_from_app(LinkRequest{kDeviceLinkSecs, true, Scope{}}, unix_time_s());
}

}  // namespace quelt::app
