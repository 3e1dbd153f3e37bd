// Nearby requests: a device on this network or another private one asks the
// person at the computer to let it in. One request waits at a time, and an
// address told no is not heard again for a minute.
#pragma once

#include <string_view>
#include <utility>

#include "base/result.h"

namespace quelt {
struct Settings;
}

namespace quelt::session {

// Admits a nearby request from the address, taking the one asking slot, and
// answers whether it comes from another private network (true) or this one;
// otherwise the refusal text.
Result<bool> nearby_request_check(std::string_view addr, const Settings& settings);
// Frees the asking slot when the request ends.
void nearby_release();
// The address was told no: its requests are refused for a minute.
void nearby_note_refusal(std::string_view addr);

// Keeps the asking slot until dropped.
class NearbySlot {
 public:
  NearbySlot() = default;
  explicit NearbySlot(bool held) : held_(held) {}
  NearbySlot(NearbySlot&& o) noexcept : held_(std::exchange(o.held_, false)) {}
  NearbySlot& operator=(NearbySlot&&) = delete;
  ~NearbySlot() {
    if (held_) nearby_release();
  }

 private:
  bool held_ = false;
};

}  // namespace quelt::session
