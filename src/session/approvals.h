// The connect requests waiting for the person at the computer's answer, of
// one host. A handle: copies share one list, so an answer that comes on
// another thread (a popup, web push, the control socket) finds it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelt::session {

struct PendingInfo {
  std::string who;
  uint64_t id = 0;
  uint64_t since = 0;  // seconds since 1970, 0 before
  bool operator==(const PendingInfo&) const = default;
};

class Approvals {
 public:
  Approvals();

  // Lists a request under `id` until `withdraw`.
  void list(std::string who, uint64_t id);
  // Takes the request off the list; the answer that came before, if any.
  // Later answers find nobody waiting.
  std::optional<bool> withdraw(uint64_t id);
  // Whether the request was answered yet, and how.
  std::optional<bool> answer(uint64_t id) const;
  // Answers the request with this id; true only when its waiter gets the
  // answer (the first answer wins).
  bool decide(uint64_t id, bool allow) const;
  // The waiting requests in order of arrival.
  std::vector<PendingInfo> pending() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quelt::session
