// The quick-support session as the support window reaches it: each call
// takes the session's lock for its whole length and may block for seconds
// (pipe requests, the support service), so the window calls all but `card`
// off the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "ipc/support_entry.h"

namespace quelt::app {

struct SupportCard {
  std::string link;
  std::optional<std::string> code;
  std::optional<std::string> no_code;  // why there is no code: the support service's failure
};

struct SupportSnapshot {
  std::vector<std::pair<uint64_t, std::string>> pending;  // id, who; in the host's order
  std::vector<std::string> helpers;
  bool live = false;
  bool screen_ok = false;
  bool input_ok = false;
  // Order counts: a reordering is a change to draw.
  bool operator==(const SupportSnapshot&) const = default;
};

class SupportPort {
 public:
  virtual ~SupportPort() = default;
  virtual SupportCard card() = 0;
  virtual SupportSnapshot snapshot() = 0;
  virtual void decide(uint64_t id, bool allow) = 0;
  virtual void end_helpers() = 0;
  // The new link and code, or why there are none ("this session has ended").
  virtual Result<SupportCard> renew() = 0;
  virtual void end() = 0;
};

// The program's functions (valid for the port's whole life) as a port.
std::shared_ptr<SupportPort> support_port(const QueltSupportOps& ops);

}  // namespace quelt::app
