// The host's injector while a root helper is there: as long as the link
// routes (connected and the greeter up) viewers' input goes to the helper,
// absolute moves as pixels of the stream's display; otherwise to the
// desktop's own injector.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "input/injector.h"
#include "input/x11_injector.h"
#include "secure/link.h"

namespace quelt {

class SecureRoutingInjector : public InputInjector {
 public:
  // `link` gives the host's link, or none while there is none.
  SecureRoutingInjector(std::shared_ptr<InputInjector> local, std::function<SecureLink*()> link,
                        DisplayRectLookup rects);

  void handle_event(const InputEvent& event) override;
  void paste() override;
  // Lets go on both sides: what was held may have gone to either.
  void release_all() override;
  void set_stream_displays(std::vector<uint32_t> displays) override;
  void set_pointer_region(std::optional<ScreenRect> region) override { local_->set_pointer_region(region); }
  void move_to_display(uint32_t display, float x, float y) override;
  bool type_text(const std::string& text) override;
  // Text for the helper goes whole; the desktop's injector sets its own pace.
  std::chrono::milliseconds char_pace() override {
    return routed() ? std::chrono::milliseconds{} : local_->char_pace();
  }
  void type_piece(const std::string& piece) override { local_->type_piece(piece); }
  size_t text_end() override { return local_->text_end(); }
  bool media_key(MediaKey key) override { return local_->media_key(key); }

 private:
  SecureLink* routed() const;
  // The route of this operation; when it differs from the last one, the side
  // left is released first so nothing stays held where input no longer goes.
  SecureLink* route_select();
  std::array<int32_t, 2> pixels(uint32_t display, float x, float y) const;

  std::shared_ptr<InputInjector> local_;
  std::function<SecureLink*()> link_;
  DisplayRectLookup rects_;
  mutable std::mutex mu_;
  std::vector<uint32_t> displays_{0};
  bool via_helper_ = false;  // the last operation's route
};

}  // namespace quelt
