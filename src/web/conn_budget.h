// One budget of connections for every web listener of this process (the
// web and HTTPS ports on each address, the agents' port, forwarded apps'
// ports): well under the descriptor limit, so that the stores, the control
// socket and the viewers' sessions keep theirs. No listener takes more than
// half of it, no source address (an IPv6 /64) more than an eighth, and the
// last eighth is kept for this computer's own programs (which share one
// address with whoever else runs here, and so have no share of their own).
// Past half of it in use, connections get shorter waits
// (`conn_budget_pressed`). When a share is full, a new connection takes the
// place of an idle one (waiting for a request, or for its TLS handshake) of
// the fullest source: a flood of connections that say nothing can keep no
// one else out, while a connection at work is never closed for another.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::web {

struct ConnBudgetLimits {
  size_t total = 0;
  size_t per_listener = 0;
  size_t per_source = 0;
  size_t kept_for_local = 0;
};

// From the descriptor limit: total half of it (at least 64).
ConnBudgetLimits conn_budget_limits(size_t descriptor_limit);

// A connection's place in the budget while it lives. It starts idle.
class ConnBudgetSlot {
 public:
  virtual ~ConnBudgetSlot() = default;
  // Idle: waiting on the peer for a request to begin (or a handshake).
  virtual void idle(bool idle) = 0;
  // How to end the connection when its place goes to another: called at
  // most once, from the thread that takes the place (at once if the place
  // already went).
  virtual void when_given_up(std::function<void()> end) = 0;
};

// The source an address counts under: the address, an IPv6 one by its /64,
// a mapped IPv4 one as IPv4.
std::string conn_budget_source(std::string_view address);

class ConnBudget {
 public:
  explicit ConnBudget(ConnBudgetLimits limits);
  ~ConnBudget();
  ConnBudget(const ConnBudget&) = delete;
  ConnBudget& operator=(const ConnBudget&) = delete;

  // A slot for a connection of `listener` from `address`. Past the total,
  // the listener's or the source's share, the place of an idle connection
  // that counts against the same limits, or none. A connection from
  // elsewhere never takes the place of one from this computer.
  std::unique_ptr<ConnBudgetSlot> take(int listener, std::string_view address);
  // More than half of the total in use.
  bool pressed() const;
  size_t open() const;
  // Places that went from an idle connection to a new one.
  size_t given_up() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The process's own budget, from its descriptor limit at first use.
ConnBudget& conn_budget();
inline bool conn_budget_pressed() { return conn_budget().pressed(); }

}  // namespace quelt::web
