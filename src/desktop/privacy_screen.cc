#include "desktop/privacy_screen.h"

#include <spdlog/spdlog.h>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "desktop/local_input.h"

namespace quelt {

PrivacyScreen::PrivacyScreen(PrivacyScreenParts parts) : parts_(std::move(parts)) {}

PrivacyScreen::~PrivacyScreen() { stop(); }

bool PrivacyScreen::running() {
  std::lock_guard lock(mu_);
  return running_;
}

void PrivacyScreen::write_marker() {
  if (auto w = write_file_atomic(parts_.marker, blank_saved_text(blank_->saved())); !w) {
    spdlog::warn("privacy: can't keep the displays' gamma in {}: {}", log_escape(parts_.marker.string()),
                 log_escape(w.message()));
  }
}

Result<void> PrivacyScreen::set(bool on) {
  if (!on) {
    stop();
    return {};
  }
  std::lock_guard turn(turn_);
  std::unique_lock lock(mu_);
  if (running_) return {};
  auto opened = parts_.open_blank();
  if (!opened) return make_error("couldn't blank the screen: " + opened.message());
  if (!parts_.watch_input()) return make_error("couldn't block local input (keyboard and mouse hooks refused)");
  parts_.block_input(true);
  blank_ = std::move(*opened);
  auto blanked = blank_->blank();
  // Kept before anything else can go wrong: a crash from here on is put back.
  write_marker();
  if (!blanked) {
    parts_.block_input(false);
    blank_->restore();
    blank_.reset();
    std::error_code ec;
    std::filesystem::remove(parts_.marker, ec);
    return make_error("couldn't blank the screen: " + blanked.message());
  }
  running_ = true;
  stopping_ = false;
  thread_ = std::thread([this] { keep_up(); });
  spdlog::info("privacy: the displays are black and local input is held back");
  return {};
}

void PrivacyScreen::keep_up() {
  set_thread_name("quelt-privacy");
  bool hooks_were_up = true;
  std::optional<std::string> last_failure;
  std::unique_lock lock(mu_);
  while (!wake_.wait_for(lock, parts_.upkeep, [this] { return stopping_; })) {
    const bool hooks_up = parts_.watch_input();
    if (!hooks_up && hooks_were_up) {
      spdlog::warn(
          "privacy: local keyboard and mouse aren't being blocked (input hooks are down); trying to bring them back");
    }
    hooks_were_up = hooks_up;
    const auto saved = blank_->saved().ramps;
    if (auto blanked = blank_->blank(); !blanked) {
      if (last_failure != blanked.message()) {
        spdlog::warn("privacy: couldn't cover the displays: {}", log_escape(blanked.message()));
      }
      last_failure = blanked.message();
    } else {
      last_failure.reset();
    }
    if (blank_->saved().ramps != saved) write_marker();
  }
}

void PrivacyScreen::stop() {
  // A start waits for a stop to have put everything back, and the other way round.
  std::lock_guard turn(turn_);
  std::thread ending;
  {
    std::lock_guard lock(mu_);
    if (!running_) return;
    // Local input flows again at once, before anything else.
    parts_.block_input(false);
    running_ = false;
    stopping_ = true;
    ending = std::move(thread_);
  }
  wake_.notify_all();
  if (ending.joinable()) ending.join();
  std::lock_guard lock(mu_);
  blank_->restore();
  blank_.reset();
  std::error_code ec;
  std::filesystem::remove(parts_.marker, ec);
  spdlog::info("privacy: the displays and local input are back");
}

std::optional<std::string> privacy_screen_missing() {
  static const std::optional<std::string> missing = []() -> std::optional<std::string> {
    auto blank = ScreenBlank::open(std::nullopt);
    if (!blank) return blank.message();
    return std::nullopt;
  }();
  return missing;
}

namespace {

PrivacyScreen& host_screen() {
  // Never destroyed: the host's exit stops it first.
  static auto* screen = new PrivacyScreen(PrivacyScreenParts{
      .watch_input = [] { return local_input_watch_start(); },
      .block_input = [](bool on) { local_input_block(on); },
      .open_blank = [] { return ScreenBlank::open(std::nullopt); },
      .marker = privacy_marker_path(),
  });
  return *screen;
}

}  // namespace

Result<void> privacy_screen_set(bool on) { return host_screen().set(on); }

void privacy_screen_stop() { host_screen().stop(); }

bool privacy_screen_restore_leftover(const std::filesystem::path& marker) {
  auto read = read_regular_file(marker, 1 << 20);
  if (!read.bytes) return false;
  if (auto saved = blank_saved_parse(*read.bytes)) {
    if (auto restored = screen_blank_restore(*saved); !restored) {
      spdlog::warn("privacy: couldn't put the displays' gamma back: {}", log_escape(restored.message()));
      return true;  // the marker stays for the next try
    }
    spdlog::info("privacy: the displays' gamma a stopped host left black is back");
  }
  std::error_code ec;
  std::filesystem::remove(marker, ec);
  return true;
}

}  // namespace quelt
