#include "app/support_view.h"

#include <variant>

#include "app/support_screen.h"
#include "base/overloaded.h"

namespace quelt::app {

std::string support_site(std::string base) {
  while (base.starts_with("https://")) base.erase(0, 8);
  while (base.starts_with("http://")) base.erase(0, 7);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::shared_ptr<SupportView> SupportView::create(std::shared_ptr<AppContext> app, WindowId window,
                                                 std::shared_ptr<SupportPort> port, std::string_view service_base,
                                                 SupportWindowHooks& hooks) {
  std::shared_ptr<SupportView> view(new SupportView(std::move(app), window, std::move(port), hooks));
  SupportCard card = view->port_->card();
  view->state_.link = std::move(card.link);
  view->state_.code = std::move(card.code);
  view->state_.no_code = std::move(card.no_code);
  view->state_.site = support_site(std::string(service_base));
  view->refresh();
  return view;
}

void SupportView::refresh() {
  work_then(
      app_->ui, *app_->background, weak_from_this(), [port = port_] { return port->snapshot(); },
      [](SupportView& view, const SupportSnapshot& snapshot) {
        if (view.leaving_) return;
        view.take(snapshot);
        view.app_->ui->post_after(kSupportRefresh, [weak = view.weak_from_this()] {
          if (auto again = weak.lock(); again && !again->leaving_) again->refresh();
        });
      });
}

bool SupportView::take(const SupportSnapshot& snapshot) {
  if (snapshot == state_.seen) return false;
  state_.seen = snapshot;
  hooks_.redraw();
  return true;
}

void SupportView::click(std::string_view id) {
  if (leaving_) return;
  // The screen as it is drawn now: its table says what the button does.
  const SupportScreen screen = support_screen(state_);
  const SupportClick* found = screen.clicks.find(id);
  if (found == nullptr) return;
  AppHooks& app = *app_->hooks;
  std::visit(
      Overloaded{
          [&](support_click::CopyCode) {
            if (state_.code) copy_code_to_clipboard(hooks_.clipboard(), app, window_, *state_.code);
          },
          [&](support_click::CopyLink) { copy_link_to_clipboard(hooks_.clipboard(), app, window_, state_.link); },
          [&](support_click::NewCode) { new_code(); },
          [&](support_click::Stop) { leave(); },
          [&](support_click::Decide d) { decide(d.id, d.allow); },
          [&](support_click::EndHelpers) { end_helpers(); },
      },
      *found);
}

void SupportView::decide(uint64_t id, bool allow) {
  app_->background->run([port = port_, id, allow] { port->decide(id, allow); });
}

void SupportView::end_helpers() {
  app_->background->run([port = port_] { port->end_helpers(); });
}

void SupportView::new_code() {
  std::weak_ptr<SupportView> weak = weak_from_this();
  app_->ui->post([weak] {
    auto view = weak.lock();
    if (!view) return;
    work_then(
        view->app_->ui, *view->app_->background, weak, [port = view->port_] { return port->renew(); },
        [](SupportView& v, Result<SupportCard> renewed) {
          // After the end, or with the window gone, the outcome is dropped.
          if (v.leaving_ || v.app_->hooks->quitting() || !v.app_->hooks->window_open(v.window_)) return;
          if (!renewed) return notify_result(*v.app_->hooks, v.window_, renewed.error());
          v.state_.link = renewed->link;
          v.state_.code = renewed->code;
          v.state_.no_code = renewed->no_code;
          v.hooks_.redraw();
        });
  });
}

void SupportView::leave() {
  if (leaving_) return;
  leaving_ = true;
  hooks_.hide();
  work_then(
      app_->ui, *app_->background, weak_from_this(), [port = port_] { port->end(); },
      [](SupportView& view) { view.hooks_.quit(); });
}

}  // namespace quelt::app
