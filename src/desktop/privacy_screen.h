// The privacy screen: the local monitors black and the local keyboard and
// mouse held back while a viewer works, the viewers' picture and input
// untouched (the displays go black through their gamma, screen_blank.h; the
// input through the local-input helper's grabs, local_input.h). A thread of
// its own, "quelt-privacy", keeps it so once a second: a monitor plugged in
// goes black too, lost input hooks are brought back. A marker beside the
// settings holds the displays' own gamma while it is up, so that what a host
// that ended without putting it back left black is put back by the next
// start, or by the supervisor after a crash.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"
#include "desktop/screen_blank.h"
#include "paths/paths.h"

namespace quelt {

struct PrivacyScreenParts {
  // Makes sure the input hooks serve this host; true when they are in force.
  std::function<bool()> watch_input;
  std::function<void(bool on)> block_input;
  std::function<Result<std::unique_ptr<ScreenBlank>>()> open_blank;
  std::filesystem::path marker;
  std::chrono::milliseconds upkeep{1000};
};

class PrivacyScreen {
 public:
  explicit PrivacyScreen(PrivacyScreenParts parts);
  ~PrivacyScreen();  // puts everything back
  PrivacyScreen(const PrivacyScreen&) = delete;
  PrivacyScreen& operator=(const PrivacyScreen&) = delete;

  // On: blanks, holds input back, writes the marker; twice is once. Off
  // always succeeds: input flows again at once, the displays' gamma and the
  // marker go back.
  Result<void> set(bool on);
  void stop();
  bool running();

 private:
  void keep_up();
  Result<void> write_marker();
  void undo_locked();

  PrivacyScreenParts parts_;
  std::mutex turn_;  // one start or stop at a time
  std::mutex mu_;
  std::condition_variable wake_;
  std::unique_ptr<ScreenBlank> blank_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// Why this computer can't have a privacy screen (its X server can't set the
// displays' gamma), or none when it can; asked of the X server once.
std::optional<std::string> privacy_screen_missing();
// The host's one, on $DISPLAY with the host's input watch.
Result<void> privacy_screen_set(bool on);
void privacy_screen_stop();
// Puts back what the marker says a host left black and removes it (a
// damaged one is kept aside and every wholly black display gets a plain
// ramp); false when there was no marker.
bool privacy_screen_restore_leftover(const std::filesystem::path& marker = privacy_marker_path());

}  // namespace quelt
