#include "viewer/shared.h"

#include <algorithm>

#include "secrets/random.h"

namespace quelt::viewer {

namespace {

std::string new_grant() {
  auto g = random_secret_b64();
  return g ? *g : std::string();
}

}  // namespace

void CommandQueue::push(ViewerCommand c) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;  // the session task has ended: dropped without a word
    items_.push_back(std::move(c));
    wake = wake_;
  }
  if (wake) wake();
}

std::vector<ViewerCommand> CommandQueue::take_all() {
  std::lock_guard lock(mu_);
  std::vector<ViewerCommand> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
  items_.clear();
  return out;
}

std::optional<ViewerCommand> CommandQueue::take() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  ViewerCommand c = std::move(items_.front());
  items_.pop_front();
  return c;
}

void CommandQueue::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

void CommandQueue::close() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    items_.clear();
    wake = wake_;
  }
  if (wake) wake();
}

bool CommandQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

struct CommandSender::Hold {
  std::shared_ptr<CommandQueue> queue;
  ~Hold() {
    if (queue) queue->close();
  }
};

CommandSender::CommandSender(std::shared_ptr<CommandQueue> queue) : hold_(std::make_shared<Hold>()) {
  hold_->queue = std::move(queue);
}

void CommandSender::push(ViewerCommand c) const {
  if (hold_ && hold_->queue) hold_->queue->push(std::move(c));
}

ViewerShared::ViewerShared(ViewerPorts ports) : grant(new_grant()), ports(std::move(ports)) {}

Viewer::Viewer(Target target, std::shared_ptr<ViewerShared> shared, std::shared_ptr<CommandQueue> commands,
               std::shared_ptr<TaskGroup> tasks)
    : target_(std::move(target)), shared_(std::move(shared)), tasks_(std::move(tasks)), sender_(std::move(commands)) {}

Viewer::~Viewer() = default;

void Viewer::send(messages::ClientMsg msg) { sender_.push(command::Message{std::move(msg)}); }

void Viewer::send_event(const InputEvent& event) { sender_.push(command::Input{event}); }

void Viewer::send_input(std::string_view text) {
  for (const Text& piece : proto_text_split(text)) sender_.push(command::Input{piece});
}

void Viewer::send_blob(std::string mime, std::vector<uint8_t> data, std::string text, bool paste) {
  sender_.push(command::Blob{std::move(mime), std::move(data), std::move(text), paste});
}

void Viewer::set_audio(bool on) {
  shared_->sound_wanted.store(on);
  send(messages::client::Audio{on});
}

void Viewer::send_viewport(const std::vector<std::pair<int64_t, int64_t>>& streams) {
  messages::client::Viewport viewport;
  auto u32 = [](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)); };
  for (auto [w, h] : streams) viewport.streams.push_back(messages::client::SizePair{u32(w), u32(h)});
  send(std::move(viewport));
}

void Viewer::upload(std::string path, std::optional<std::string> folder) {
  sender_.push(command::Upload{std::move(path), std::move(folder)});
}

void Viewer::mic(bool on) { sender_.push(command::Mic{on}); }

}  // namespace quelt::viewer
