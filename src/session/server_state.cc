#include "session/server_state.h"

#include "capture/video_state.h"
#include "messages/pipe.h"

namespace quelt::session {

void MessageHistory::push(std::string from, bool mine, std::string text, std::chrono::system_clock::time_point now) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  HostMessage m{secs > 0 ? static_cast<uint64_t>(secs) : 0, std::move(from), mine, std::move(text)};
  std::lock_guard lock(mu_);
  if (entries_.size() >= kMax) entries_.pop_front();
  entries_.push_back(std::move(m));
}

std::vector<HostMessage> MessageHistory::list() const {
  std::lock_guard lock(mu_);
  return {entries_.begin(), entries_.end()};
}

namespace {
MessageHistory& history() {
  static MessageHistory h;
  return h;
}
}  // namespace

void messages_push(std::string from, bool mine, std::string text) {
  history().push(std::move(from), mine, std::move(text));
}

std::vector<HostMessage> messages_list() { return history().list(); }

std::string messages_list_json() {
  messages::pipe::ChatLogReply reply;
  for (const auto& m : messages_list()) reply.messages.push_back({m.at, m.from, m.mine, m.text});
  return json::to_json(reply);
}

CaptureHoldSlot::CaptureHoldSlot() = default;
CaptureHoldSlot::~CaptureHoldSlot() = default;  // the hold lets capture linger when it goes

void CaptureHoldSlot::acquire(std::shared_ptr<VideoState> backend) {
  std::lock_guard lock(mu_);
  if (hold_ || !backend) return;
  hold_ = std::make_unique<CaptureHold>(std::move(backend));
}

void CaptureHoldSlot::release() {
  std::unique_ptr<CaptureHold> gone;
  std::lock_guard lock(mu_);
  gone = std::move(hold_);
}

bool CaptureHoldSlot::held() const {
  std::lock_guard lock(mu_);
  return hold_ != nullptr;
}

}  // namespace quelt::session
