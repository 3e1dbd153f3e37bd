#include "app/machines/machines_site.h"

#include <utility>

#include "app/machines/open_link.h"
#include "app/signin.h"
#include "app/store.h"

namespace quelt::app {

MachinesSite::MachinesSite(QueltApp& root, std::shared_ptr<Store> store, std::shared_ptr<AppContext> app,
                           WindowId window, const SiteWork& work)
    : root_(root), store_(std::move(store)), app_(std::move(app)), window_(window), work_(work) {
  root_.set_page_builder(kMachinesPage, [this](const QueltApp& view, const HostSnapshot&) {
    MachinesView v = machines_view_of(*store_);
    v.service_site = work_.service_site ? work_.service_site() : std::string();
    v.service_base = work_.service_base ? work_.service_base() : std::string();
    if (const TextInput* link = view.input(kComputerLinkInput)) {
      v.link_text = link->text;
      v.link_placeholder = link->placeholder;
    }
    v.sign_in = [this] { account_sign_in_begin(*store_, app_, window_); };
    v.sign_out = [this] { account_sign_out(*store_, app_, window_); };
    v.refresh = [this] {
      if (work_.refresh_machines) work_.refresh_machines();
    };
    // The screens open in the root view while it and this page live.
    auto alive = life_.watch();
    QueltApp* root = &root_;
    ComputerRowOps ops = computer_row_ops_default(
        [root, alive](viewer::Target target) {
          if (alive.lock()) root->open_screen(std::move(target));
        },
        store_);
    if (work_.adjust_ops) work_.adjust_ops(ops);
    TailnetActions next;
    std::vector<Row> tailnet = tailnet_rows(next);
    Page page = machines_page(v, std::move(tailnet), app_, window_, ops, next);
    drawn_ = std::move(next);
    shown_ = true;
    return page;
  });
}

std::vector<Row> MachinesSite::tailnet_rows(TailnetActions& drawn) {
  auto alive = life_.watch();
  QueltApp* root = &root_;
  TailnetRowOps ops = tailnet_row_ops_default([root, alive](viewer::Target target) {
    if (alive.lock()) root->open_screen(std::move(target));
  });
  if (work_.tailnet_ops.shell_open) ops.shell_open = work_.tailnet_ops.shell_open;
  if (work_.tailnet_ops.resolve_url) ops.resolve_url = work_.tailnet_ops.resolve_url;
  if (work_.tailnet_ops.wake) ops.wake = work_.tailnet_ops.wake;
  std::optional<std::string> own;
  if (const auto& status = store_->snapshot().status; status && status->url && !status->url->empty())
    own = *status->url;
  return render_tailnet_rows(tailnet_rows_of(*store_), own, app_, window_, ops, drawn);
}

bool MachinesSite::click(std::string_view id) {
  // Another page drawn since holds its own controls.
  if (root_.page() != kMachinesPage || root_.showing_screen() || root_.setup() || !shown_) return false;
  // A copy: what runs may redraw and replace the drawn buttons.
  const TailnetActions taken = drawn_;
  return taken.click(id);
}

}  // namespace quelt::app
