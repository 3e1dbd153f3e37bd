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

// The parts of a step being built: its frame, its rows and its table.
struct Step {
  SetupPage& out;
  StepFrame& frame = *out.page.step;
  std::vector<Row>& rows = out.page.sections.front().rows;
  ClickTable<SetupAction>& clicks = out.clicks;

  void header(std::string title, std::string body) {
    out.page.title = std::move(title);
    out.page.description = std::move(body);
  }
};

Row failed_row(Step& step, const std::string& error, SetupAction retry) {
  step.clicks.add("retry", retry);
  return icon_row("circle-alert", Role::danger, "That didn't work", error, {button("retry", "Try again")});
}

void welcome(Step& step) {
  step.frame.app_icon = true;
  step.header("Welcome to Quelt", "What would you like to do?");
  step.rows = {
      choice_row("choose-help", "hand", "Get help from someone",
                 "Someone you trust sees this screen and helps you. Nothing is installed, and it ends when you close "
                 "it."),
      choice_row("choose-install", "monitor-smartphone", "Use this computer from my other devices",
                 "Quelt sets itself up. Then open this computer from your iPad, phone or any browser."),
  };
  step.frame.buttons = {button("skip-setup", "Not now", Style::ghost)};
  step.clicks.add("choose-help", SetupAction::get_help);
  step.clicks.add("choose-install", SetupAction::turn_on);
  step.clicks.add("skip-setup", SetupAction::finish);
}

void service(Step& step, const SetupState& setup, const SetupFacts& facts) {
  step.frame.progress = 1;
  step.header("Turning on Quelt",
              "It runs quietly in the background and starts when you log in. Its icon is in the notification area.");
  if (setup.error) {
    step.rows.push_back(failed_row(step, *setup.error, SetupAction::turn_on));
  } else if (facts.has_status) {
    step.rows.push_back(icon_row("circle-check", Role::success, "Quelt is on", "", {}));
  } else {
    step.rows.push_back(
        icon_row("loader-circle", Role::muted_foreground, "Setting up\u2026", "This takes a few seconds.", {}));
  }
  if (facts.has_status && !setup.busy) {
    step.frame.buttons.push_back(button("svc-next", "Continue", Style::primary));
    step.clicks.add("svc-next", SetupAction::service_next);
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

void permissions(Step& step, const SetupState& setup, const SetupFacts& facts) {
  step.header("Let Quelt see and use this screen",
              "Quelt can see and use this screen once it runs; this page moves on by itself.");
  step.rows.push_back(icon_row("monitor", Role::primary, "Show this screen", "Screen capture.",
                               permission_controls(facts.screen_allowed, setup.waiting, "allow-screen")));
  if (!facts.screen_allowed) step.clicks.add("allow-screen", SetupAction::permission_wait);
  // Only the screen's row waits: the wait restarts the host for the screen.
  step.rows.push_back(icon_row("mouse-pointer-click", Role::primary, "Use the mouse and keyboard", "Accessibility.",
                               permission_controls(facts.input_allowed, false, std::nullopt)));
  const bool both = facts.screen_allowed && facts.input_allowed;
  Control next = button("perm-next", "Continue", Style::primary);
  next.enabled = both;
  step.frame.buttons = {button("perm-skip", "Skip for now", Style::ghost), std::move(next)};
  step.clicks.add("perm-skip", SetupAction::permission_skip);
  if (both) step.clicks.add("perm-next", SetupAction::permission_next);
}

void connect(Step& step, const SetupState& setup, const SetupFacts& facts) {
  step.frame.progress = 2;
  step.header("Connect your iPad or phone", "Quelt opens in its browser. Nothing to install there.");
  if (auto target = setup_qr_target(setup, facts)) {
    step.rows.push_back(plain_row({qr_code("setup-qr", *target, kQrSide)}));
    step.rows.push_back(setting_row("Point your iPad's camera here",
                                    facts.tailnet_address
                                        ? "Or open this address on any device signed in to your Tailscale."
                                        : "Or send it the link. It works once, on one device, from any network, and "
                                          "keeps that device connected for a week.",
                                    {}));
    Control url = mono_text(*target);
    url.id = "setup-url";
    Control copy = button("copy-setup-url", "Copy");
    copy.icon = "copy";
    step.rows.push_back(plain_row({std::move(url), std::move(copy)}));
    step.clicks.add("copy-setup-url", SetupAction::copy_url);
  } else if (setup.error) {
    step.rows.push_back(failed_row(step, *setup.error, SetupAction::link_retry));
  } else {
    step.rows.push_back(icon_row("loader-circle", Role::muted_foreground, "Making a link for your iPad\u2026", "", {}));
  }
  step.rows.push_back(empty_note(
      facts.local_address ? "Another computer on this network? Install Quelt there and this one shows up under "
                            "Machines (or type " +
                                *facts.local_address + "). " + kSafariTip
                          : std::string(kSafariTip)));
  Control done = button("finish", "Done", Style::primary);
  done.icon = "check";
  step.frame.buttons = {std::move(done)};
  step.clicks.add("finish", SetupAction::finish);
}

}  // namespace

std::string setup_step_eyebrow(uint8_t step) { return step == kSetupConnect ? "STEP 2 OF 2" : "STEP 1 OF 2"; }

SetupPage render_setup_wizard(const SetupState& setup, const SetupFacts& facts) {
  SetupPage out;
  out.page.step.emplace();
  out.page.sections = {card({})};
  Step step{out};
  switch (setup.step) {
    case kSetupService: service(step, setup, facts); break;
    case kSetupPermissions: permissions(step, setup, facts); break;
    case kSetupConnect: connect(step, setup, facts); break;
    default: welcome(step); return out;
  }
  step.frame.eyebrow = setup_step_eyebrow(setup.step);
  return out;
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
