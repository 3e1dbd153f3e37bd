#include "app/activity_site.h"

#include <utility>

namespace quelt::app {

namespace {

constexpr uint8_t kInvitePage = 2;
constexpr uint8_t kHistoryPage = 4;

}  // namespace

ActivitySite::ActivitySite(QueltApp& root, std::shared_ptr<AppContext> app, WindowId window,
                           std::shared_ptr<const JobOps> ops, std::function<void()> redraw)
    : root_(root), app_(std::move(app)), window_(window), ops_(std::move(ops)), redraw_(std::move(redraw)) {
  root_.set_page_builder(kConnectedPage, [this](const QueltApp& view, const HostSnapshot& snapshot) {
    const TextInput* input = view.input("chat-input");
    ChatView chat{input != nullptr ? input->text : std::string(), view.messages_seen()};
    ItemActions next;
    Page page = connected_page(snapshot, chat, next);
    drawn_ = std::move(next);
    if (snapshot.messages.size() != chat.seen) root_.mark_messages_seen();
    return page;
  });
  root_.set_page_builder(kInvitePage, [this](const QueltApp&, const HostSnapshot& snapshot) {
    ItemActions next;
    Page page = invite_page(snapshot, *form_, next);
    drawn_ = std::move(next);
    return page;
  });
  root_.set_page_builder(kHistoryPage, [this](const QueltApp&, const HostSnapshot& snapshot) {
    drawn_ = ItemActions();
    return history_page(snapshot);
  });
}

bool ActivitySite::click(std::string_view id) const { return drawn_.click(id, app_, window_, ops_); }

void ActivitySite::make_link() { guest_link_make(form_, root_.store().snapshot(), app_, window_, redraw_); }

}  // namespace quelt::app
