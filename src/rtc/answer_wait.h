// How long an answer waits for candidates before it goes out (no trickle:
// what is gathered by then is all the browser gets): until gathering is
// done; or 50 ms after a server-reflexive candidate (and a relay one too
// when the offer brought its own servers); or 1.5 s (2.5 s with the offer's
// own servers), whichever comes first.
#pragma once

#include <chrono>
#include <optional>

#include "rtc/clock.h"

namespace quelt::rtc {

struct CandidateFlags {
  bool srflx = false;
  bool relay = false;
  bool operator==(const CandidateFlags&) const = default;
};

class AnswerWait {
 public:
  AnswerWait(bool offer_has_servers, Instant start);
  void on_gathered(Instant now);
  void on_flags(CandidateFlags flags, Instant now);
  // When the wait ends with what is known now.
  Instant deadline() const;
  bool over(Instant now) const { return now >= deadline(); }

 private:
  bool offer_servers_;
  Instant limit_;
  std::optional<Instant> gathered_;
  std::optional<Instant> shortcut_;
};

}  // namespace quelt::rtc
