#include "testmode/input.h"

#include <mutex>
#include <type_traits>
#include <vector>

#include "testmode/cursor.h"
#include "testmode/switch.h"

namespace quelt {
namespace {

// One lock per list; no operation holds two at once.
std::mutex g_input_mu;
nlohmann::ordered_json g_input = nlohmann::ordered_json::array();
uint32_t g_pastes = 0;

std::mutex g_text_mu;
std::string g_text;
std::mutex g_rich_mu;
std::optional<std::string> g_html;
std::optional<std::string> g_image;

std::mutex g_fit_mu;
std::vector<FitSize> g_fits;

void record(nlohmann::ordered_json object) {
  std::lock_guard lock(g_input_mu);
  g_input.push_back(std::move(object));
}

nlohmann::ordered_json event_json(const InputEvent& event) {
  using J = nlohmann::ordered_json;
  return std::visit(
      [](const auto& e) -> J {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, MouseMove>) {
          return J{{"t", "move"}, {"x", json_f32(e.x)}, {"y", json_f32(e.y)}, {"stream", e.stream}};
        } else if constexpr (std::is_same_v<T, MouseDown>) {
          return J{{"t", "down"}, {"button", e.button}};
        } else if constexpr (std::is_same_v<T, MouseUp>) {
          return J{{"t", "up"}, {"button", e.button}};
        } else if constexpr (std::is_same_v<T, Scroll>) {
          return J{{"t", "scroll"}, {"dx", json_f32(e.dx)}, {"dy", json_f32(e.dy)}};
        } else if constexpr (std::is_same_v<T, KeyDown>) {
          return J{{"t", "keydown"}, {"keycode", e.keycode}};
        } else if constexpr (std::is_same_v<T, KeyUp>) {
          return J{{"t", "keyup"}, {"keycode", e.keycode}};
        } else if constexpr (std::is_same_v<T, Gamepad>) {
          return J{
              {"t", "gamepad"}, {"pad", e.pad}, {"kind", e.kind}, {"index", e.index}, {"value", json_f32(e.value)}};
        } else if constexpr (std::is_same_v<T, MouseMoveBy>) {
          return J{{"t", "moveBy"}, {"dx", json_f32(e.dx)}, {"dy", json_f32(e.dy)}};
        } else if constexpr (std::is_same_v<T, Pen>) {
          return J{{"t", "pen"},        {"near", e.near},    {"pressure", json_f32(e.pressure)},
                   {"tiltX", e.tilt_x}, {"tiltY", e.tilt_y}, {"twist", json_f32(e.twist)}};
        } else {
          return nullptr;  // text reaches the injector joined, through type_text
        }
      },
      event);
}

}  // namespace

void TestInjector::handle_event(const InputEvent& event) {
  if (std::holds_alternative<Text>(event)) return;
  if (const auto* move = std::get_if<MouseMove>(&event)) {
    testmode_set_pointer_spot(PointerOnStream{move->stream, move->x, move->y});
  }
  record(event_json(event));
}

void TestInjector::paste() {
  std::lock_guard lock(g_input_mu);
  ++g_pastes;
}

void TestInjector::move_to_display(uint32_t display, float x, float y) {
  testmode_set_pointer_spot(PointerOnDisplay{display, x, y});
  record({{"t", "move"}, {"x", json_f32(x)}, {"y", json_f32(y)}, {"display", display}});
}

bool TestInjector::type_text(const std::string& text) {
  record({{"t", "text"}, {"text", text}});
  return true;
}

RecordedInput testmode_recorded_input() {
  std::lock_guard lock(g_input_mu);
  return {g_input, g_pastes};
}

void testmode_clear_input() {
  std::lock_guard lock(g_input_mu);
  g_input = nlohmann::ordered_json::array();
}

void TestClipboard::set_text(std::string text) { set_rich(std::move(text), std::nullopt, std::nullopt); }

void TestClipboard::set_rich(std::string text, std::optional<std::string> html, std::optional<std::string> image) {
  {
    std::lock_guard lock(g_text_mu);
    g_text = std::move(text);
  }
  std::lock_guard lock(g_rich_mu);
  g_html = std::move(html);
  g_image = std::move(image);
}

std::optional<std::string> TestClipboard::get_image() {
  std::lock_guard lock(g_rich_mu);
  return g_image;
}

std::string testmode_clipboard_text() {
  std::lock_guard lock(g_text_mu);
  return g_text;
}

TestClip testmode_clipboard_rich() {
  TestClip clip;
  {
    std::lock_guard lock(g_rich_mu);
    clip.html = g_html;
    clip.image = g_image;
  }
  clip.text = testmode_clipboard_text();
  return clip;
}

void testmode_note_request(FitSize size) {
  std::lock_guard lock(g_fit_mu);
  g_fits.push_back(size);
}

std::vector<FitSize> testmode_fit_requests() {
  std::lock_guard lock(g_fit_mu);
  return g_fits;
}

std::atomic<uint32_t>& testmode_update_requests() {
  static std::atomic<uint32_t> count{0};
  return count;
}

std::atomic<uint32_t>& testmode_drop_frames() {
  static std::atomic<uint32_t> count{0};
  return count;
}

std::atomic<bool>& testmode_corrupt_next_frame() {
  static std::atomic<bool> armed{false};
  return armed;
}

std::atomic<bool>& testmode_deaf() {
  static std::atomic<bool> deaf{false};
  return deaf;
}

}  // namespace quelt
