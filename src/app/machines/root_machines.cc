// The root view's part of the computers page: the link input opened
// through the probe.
#include <utility>

#include "app/machines/open_link.h"
#include "app/root_view.h"
#include "viewer/machine.h"

namespace quelt::app {

namespace {

constexpr std::string_view kOpenLink = "open-link";

}  // namespace

void QueltApp::open_link() {
  const TextInput* link = input(kComputerLinkInput);
  const std::string text = link == nullptr ? std::string() : link->text;
  TargetProbe probe = hooks_.probe_target;
  if (!probe) probe = [](const viewer::Target& target) { return viewer::machine_probe(target); };
  // The task outlives neither the app nor this view: its target lands only
  // while the view is alive.
  auto alive = life_.watch();
  parse_computer_link(app_, window_, text, std::move(probe), [this, alive](viewer::Target target) {
    if (alive.lock()) open_screen(std::move(target));
  });
}

bool QueltApp::click(std::string_view id) {
  if (showing_screen() || setup_ || id != kOpenLink) return false;
  open_link();
  return true;
}

}  // namespace quelt::app
