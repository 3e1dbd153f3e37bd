// For tests of recordings: a capture hold that counts, as what a test host
// gives RecordingHost::hold_capture.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace quelt {

// Each hold taken adds one to `*holds`; dropping it takes the one back.
inline std::function<std::shared_ptr<void>()> counting_capture_hold(std::shared_ptr<std::atomic<int>> holds) {
  return [holds]() -> std::shared_ptr<void> {
    ++*holds;
    return {new int(0), [holds](int* p) {
              --*holds;
              delete p;
            }};
  };
}

}  // namespace quelt
