#include "rtc/answer_wait.h"

#include <algorithm>

namespace quelt::rtc {

using namespace std::chrono_literals;

AnswerWait::AnswerWait(bool offer_has_servers, Instant start)
    : offer_servers_(offer_has_servers), limit_(start + (offer_has_servers ? 2500ms : 1500ms)) {}

void AnswerWait::on_gathered(Instant now) {
  if (!gathered_) gathered_ = now;
}

void AnswerWait::on_flags(CandidateFlags flags, Instant now) {
  if (shortcut_) return;
  if (flags.srflx && (!offer_servers_ || flags.relay)) shortcut_ = now + 50ms;
}

Instant AnswerWait::deadline() const {
  Instant d = limit_;
  if (gathered_) d = std::min(d, *gathered_);
  if (shortcut_) d = std::min(d, *shortcut_);
  return d;
}

}  // namespace quelt::rtc
