// The root view's part of the computers page: the link input opened through
// the probe, and the tailnet rows' buttons as last drawn.
#include <utility>

#include "app/machines/open_link.h"
#include "app/machines/tailnet_rows.h"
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

std::vector<Row> QueltApp::tailnet_rows() const {
  auto alive = life_.watch();
  // Drawn from a view the page builder holds as const; the clicks come
  // back through `click`, which may change it.
  auto* self = const_cast<QueltApp*>(this);
  TailnetRowOps ops = tailnet_row_ops_default([self, alive](viewer::Target target) {
    if (alive.lock()) self->open_screen(std::move(target));
  });
  if (hooks_.tailnet_ops.shell_open) ops.shell_open = hooks_.tailnet_ops.shell_open;
  if (hooks_.tailnet_ops.resolve_url) ops.resolve_url = hooks_.tailnet_ops.resolve_url;
  if (hooks_.tailnet_ops.wake) ops.wake = hooks_.tailnet_ops.wake;
  std::optional<std::string> own;
  if (const auto& status = store_->snapshot().status; status && status->url && !status->url->empty())
    own = *status->url;
  tailnet_drawn_ = TailnetActions();
  return render_tailnet_rows(tailnet_rows_of(*store_), own, app_, window_, ops, tailnet_drawn_);
}

bool QueltApp::machines_click(std::string_view id) {
  if (showing_screen() || setup_) return false;
  if (id == kOpenLink) {
    open_link();
    return true;
  }
  return tailnet_drawn_.click(id);
}

}  // namespace quelt::app
