#include "app/activity_site.h"

#include <charconv>
#include <utility>

#include "app/list_items.h"
#include "base/overloaded.h"

namespace quelt::app {

namespace {

constexpr uint8_t kHistoryPage = 4;
constexpr std::string_view kChatInput = "chat-input";

std::optional<size_t> chip_index(std::string_view value) {
  size_t index = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return index;
}

}  // namespace

ActivitySite::ActivitySite(QueltApp& root, std::shared_ptr<AppContext> app, WindowId window,
                           std::shared_ptr<const JobOps> ops, WindowPorts& ports)
    : root_(root), app_(std::move(app)), window_(window), ops_(std::move(ops)), ports_(ports) {
  root_.set_page_builder(kConnectedPage, [this](const QueltApp& view, const HostSnapshot& snapshot) {
    const TextInput* input = view.input(kChatInput);
    ChatView chat{input != nullptr ? input->text : std::string(), view.messages_seen()};
    ActivityActions next;
    Page page = connected_page(snapshot, chat, next);
    drawn_ = std::move(next);
    drawn_page_ = kConnectedPage;
    if (snapshot.messages.size() != chat.seen) root_.mark_messages_seen();
    return page;
  });
  root_.set_page_builder(kInvitePage, [this](const QueltApp&, const HostSnapshot& snapshot) {
    ActivityActions next;
    Page page = invite_page(snapshot, *form_, next);
    drawn_ = std::move(next);
    drawn_page_ = kInvitePage;
    return page;
  });
  root_.set_page_builder(kHistoryPage, [this](const QueltApp&, const HostSnapshot& snapshot) {
    ActivityActions next;
    Page page = history_page(snapshot, next);
    drawn_ = std::move(next);
    drawn_page_ = kHistoryPage;
    return page;
  });
}

bool ActivitySite::click(std::string_view id, std::string_view value) {
  // Another page drawn since holds its own controls.
  if (drawn_page_ != root_.page() || root_.showing_screen() || root_.setup()) return false;
  if (drawn_.items.click(id, app_, window_, ops_)) return true;
  const ActivityClick* found = drawn_.find(id);
  if (found == nullptr) return false;
  // A copy: what runs may redraw and replace the drawn controls.
  const ActivityClick taken = *found;
  auto redraw = [this] { ports_.redraw(); };
  std::visit(Overloaded{
                 [&](const AppJob& job) { spawn_app_job(app_, window_, job, ops_); },
                 [&](const ChatSendClick&) {
                   // Emptied before the job starts: a failed send shows its error, the text stays gone.
                   root_.send_chat_from_input();
                   ports_.set_input_text(std::string(kChatInput), "");
                 },
                 [&](const PrivacyNowClick&) { spawn_app_job(app_, window_, PrivacyScreen{value == "on"}, ops_); },
                 [&](const OpenFileClick& file) {
                   spawn_background_job(app_, window_, [ops = ops_, path = file.path]() -> JobResult {
                     // Without a program for the file the opener shows nothing: say so, and where it is.
                     if (!ops->open_file) return std::string();
                     if (auto opened = ops->open_file(path); !opened)
                       return make_error("Nothing opened " + path + ": " + opened.message());
                     return std::string();
                   });
                 },
                 [&](const OpenHistoryClick&) { root_.select_page(kHistoryPage); },
                 [&](const FormChipClick& chip) {
                   const std::optional<size_t> index = chip_index(value);
                   if (!index || *index == chip.selected || *index >= chip.count) return;
                   if (chip.field == FormChipClick::Field::control) {
                     form_->control = *index == 0;
                   } else {
                     form_->duration = *index;
                   }
                   redraw();
                 },
                 [&](const FormSwitchClick&) {
                   if (link_form_click(form_->options, id, value)) redraw();
                 },
                 [&](const MoreOptionsClick&) {
                   form_->more_options = !form_->more_options;
                   redraw();
                 },
                 [&](const MakeLinkClick&) { make_link(); },
                 [&](const CopyLinkClick& copy) {
                   ports_.copy_text(copy.url);
                   if (app_->hooks != nullptr)
                     app_->hooks->show_notice(window_, Notice{Notice::Kind::success, kInviteLinkCopied});
                 },
                 [&](const DoneLinkClick&) {
                   form_->made.reset();
                   redraw();
                 },
                 [&](const AskFirstClick& ask) { ports_.confirm(ask.kind); },
             },
             taken);
  return true;
}

void ActivitySite::make_link() {
  guest_link_make(form_, root_.store().snapshot(), app_, window_, [ports = &ports_] { ports->redraw(); });
}

}  // namespace quelt::app
