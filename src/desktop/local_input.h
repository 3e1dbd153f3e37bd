// The person at the computer: when they last used keyboard or mouse, and
// holding their input back while the host asks. A helper process (this
// program with "--quelt-input-hook" and the host's process id) watches the
// X server's raw input through XInput 2 and shares a 24-byte block with the
// host. Input from the core XTest devices (the host's own replay of viewers'
// input, other programs' synthetic input) is never stamped nor held back.
//
// Host side: `local_input_watch_start()` before reading, then
// `local_input_last_ms()`; `local_input_block(true)` to hold local input back
// (the helper grabs every other keyboard and pointer; grabs end with the
// helper, so a crash never locks anyone out).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt {

// The shared block, three native-order 64-bit words, each read and written
// whole.
struct LocalInputShm {
  std::atomic<uint64_t> last_input_ms;  // Unix ms of the last local input; 0: none yet
  std::atomic<uint64_t> block;          // host: non-zero holds local input back
  std::atomic<uint64_t> hooks;          // 0 starting, 1 watching, 2 refused
};
static_assert(sizeof(LocalInputShm) == 24);
static_assert(std::atomic<uint64_t>::is_always_lock_free);

// "/quelt-local-input-<uid>-<pid>": named for the user as well, so two
// users' hosts never meet.
std::string input_hook_shm_name(uint32_t pid);
// Maps the block of host `pid`. With `create` it is made anew (O_EXCL, 0600;
// a stale block of ours is replaced, another owner's refused); without, an
// existing block of our uid and exactly 24 bytes is opened ("no host <pid>"
// when there is none). Mappings stay for the life of the process.
Result<LocalInputShm*> input_hook_shm(uint32_t pid, bool create);
// Removes the block's name (the mappings stay).
void input_hook_shm_unlink(uint32_t pid);

// Whether a command line is the helper mode: exactly the program, the
// switch and one more item.
bool input_hook_mode(const std::vector<std::string>& argv);
// The helper: parses the host's process id (decimal, one leading "+"
// allowed), opens its block, ends when the host ends (running `after_host`
// first: a host killed outright leaves it to put things back), and watches
// input until then. Returns only on failure (or when the display goes).
Result<void> input_hook_run(std::string_view pid_text, std::function<void()> after_host = {});

struct LocalInputWatchOptions {
  // The helper's program; empty: this program itself.
  std::string program;
  std::chrono::milliseconds poll{20};
  std::chrono::milliseconds wait{3000};
  std::chrono::milliseconds restart_spacing{30000};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// The host's side: the block of `pid` and the helper serving it.
class LocalInputWatch {
 public:
  explicit LocalInputWatch(uint32_t pid, LocalInputWatchOptions options = {});
  ~LocalInputWatch();
  // Makes sure a helper with its hooks serves this host, starting one when
  // none was, or when the last one died or was refused and the restart
  // spacing has passed since it started; true when the hooks are in force.
  bool start();
  // The block, once made.
  LocalInputShm* shm();
  // Ends the helper (tests; the host leaves it to end with the host).
  void stop_helper();

 private:
  struct Helper;
  uint32_t pid_;
  LocalInputWatchOptions options_;
  std::mutex mu_;
  LocalInputShm* shm_ = nullptr;
  std::unique_ptr<Helper> helper_;
  std::optional<std::chrono::steady_clock::time_point> last_start_;
};

// The host's one watch.
bool local_input_watch_start();
// Unix ms of the last local input; none without a block or before any input.
std::optional<uint64_t> local_input_last_ms();
// Holds local input back (true) or lets it through.
void local_input_block(bool on);

}  // namespace quelt
