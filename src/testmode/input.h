// What a test host records instead of touching the desktop: viewer input,
// the in-memory clipboard, fit requests and the switches the test routes set.
// All of it is process-wide, lives in memory only and starts empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "clipboard/backend.h"
#include "input/injector.h"

namespace quelt {

// Records every injected action as a JSON object; a pointer placement also
// moves the test cursor.
class TestInjector : public InputInjector {
 public:
  void handle_event(const InputEvent& event) override;
  void paste() override;
  void release_all() override {}
  void set_stream_displays(std::vector<uint32_t>) override {}
  void set_pointer_region(std::optional<ScreenRect>) override {}
  void move_to_display(uint32_t display, float x, float y) override;
  bool type_text(const std::string& text) override;
};

// The recorded input, oldest first, and the number of pastes.
struct RecordedInput {
  nlohmann::ordered_json events = nlohmann::ordered_json::array();
  uint32_t pastes = 0;
};
RecordedInput testmode_recorded_input();
// Empties the recorded input; the paste count stays.
void testmode_clear_input();

class TestClipboard : public ClipboardBackend {
 public:
  void set_text(std::string text) override;
  void set_rich(std::string text, std::optional<std::string> html, std::optional<std::string> image) override;
  std::optional<std::string> get_image() override;
};

struct TestClip {
  std::string text;
  std::optional<std::string> html;
  std::optional<std::string> image;
};
std::string testmode_clipboard_text();
// The html and picture are read before the text, each under its own lock, so
// a reader racing a writer may see the text of one write with the rest of another.
TestClip testmode_clipboard_rich();

// A viewer's fit request (a size, or none to stop fitting), kept in test mode
// in place of fitting the display.
using FitSize = std::optional<std::pair<uint32_t, uint32_t>>;
void testmode_note_request(FitSize size);
std::vector<FitSize> testmode_fit_requests();

// Update requests from viewers, counted instead of looking for an update.
std::atomic<uint32_t>& testmode_update_requests();
// While set, a session drops every datagram its viewer sends, unread.
std::atomic<bool>& testmode_deaf();
// Frames the video sender still drops (shared by every session), and one
// frame whose last datagram it damages.
std::atomic<uint32_t>& testmode_drop_frames();
std::atomic<bool>& testmode_corrupt_next_frame();

}  // namespace quelt
