#include "desktop/privacy_screen.h"

#include <spdlog/spdlog.h>

#include <system_error>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "desktop/local_input.h"

namespace quelt {

namespace fs = std::filesystem;

PrivacyScreen::PrivacyScreen(PrivacyScreenParts parts) : parts_(std::move(parts)) {}

PrivacyScreen::~PrivacyScreen() { stop(); }

bool PrivacyScreen::running() {
  std::lock_guard lock(mu_);
  return running_;
}

Result<void> PrivacyScreen::write_marker() {
  auto w = write_file_atomic(parts_.marker, blank_saved_text(blank_->saved()));
  if (!w) return make_error("can't keep the displays' own gamma in " + parts_.marker.string() + ": " + w.message());
  return {};
}

// Back as it was before set(): input, the displays' gamma, the marker.
void PrivacyScreen::undo_locked() {
  parts_.block_input(false);
  blank_->restore();
  blank_.reset();
  std::error_code ec;
  std::filesystem::remove(parts_.marker, ec);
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
  blank_ = std::move(*opened);
  // The displays' own gamma is on disk before any goes black: without it a
  // host that dies leaves them black for good, so privacy is refused.
  blank_->remember();
  if (auto kept = write_marker(); !kept) {
    blank_.reset();
    return make_error("privacy screen refused: " + kept.message());
  }
  parts_.block_input(true);
  if (auto blanked = blank_->blank(); !blanked) {
    undo_locked();
    return make_error("couldn't blank the screen: " + blanked.message());
  }
  // A monitor seen between remember() and blank() is in the marker too.
  if (blank_->remember()) (void)write_marker();
  running_ = true;
  stopping_ = false;
  try {
    thread_ = std::thread([this] { keep_up(); });
  } catch (const std::system_error& e) {
    running_ = false;
    undo_locked();
    spdlog::warn("privacy: couldn't start keeping the screen black ({}); the displays and local input are back",
                 e.what());
    return make_error(std::string("couldn't keep the screen black: ") + e.what());
  }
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
    // A monitor plugged in since: its own gamma is written down before it goes
    // black; should that fail, its put-back falls to a plain ramp.
    if (blank_->remember()) {
      if (auto kept = write_marker(); !kept) spdlog::warn("privacy: {}", log_escape(kept.message()));
    }
    if (auto blanked = blank_->blank(); !blanked) {
      if (last_failure != blanked.message()) {
        spdlog::warn("privacy: couldn't cover the displays: {}", log_escape(blanked.message()));
      }
      last_failure = blanked.message();
    } else {
      last_failure.reset();
    }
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
  std::error_code ec;
  // No host of ours writes anything but a file there.
  if (fs::symlink_status(marker, ec).type() != fs::file_type::regular) return false;
  auto read = read_regular_file(marker, 1 << 20);
  std::optional<BlankSaved> saved = read.bytes ? blank_saved_parse(*read.bytes) : std::nullopt;
  if (!saved) {
    // Damaged: the displays a host left wholly black get a plain ramp, and
    // the marker is kept for whoever looks into it.
    auto aside = keep_file_aside(marker);
    spdlog::warn("privacy: {} couldn't be used ({}); {}", log_escape(marker.string()),
                 read.bytes ? std::string("not a saved gamma") : log_escape(read.failure.message),
                 aside ? "kept it as " + log_escape(aside->string()) : "couldn't keep it aside: " + aside.message());
    saved = BlankSaved{};
  }
  auto restored = screen_blank_restore(*saved);
  if (!restored) {
    spdlog::warn("privacy: couldn't put the displays' gamma back: {}", log_escape(restored.message()));
    return true;  // the marker stays for the next try
  }
  if (*restored > 0) spdlog::info("privacy: the displays' gamma a stopped host left black is back");
  fs::remove(marker, ec);
  return true;
}

}  // namespace quelt
