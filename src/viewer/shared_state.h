// The owners of a connection's shared state (viewer/shared.h puts them
// together): each keeps its own values under its own lock, and every read
// copies or takes out, so no caller holds a lock across its own work. An
// owner that changes something a caller shows says so on the one
// `ChangeSignal` they share.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "messages/server_msg.h"
#include "viewer/decode.h"
#include "viewer/events.h"

namespace quelt::viewer {

constexpr size_t kSlots = 4;
constexpr size_t kEventLimit = 1000;
constexpr size_t kPatchLimit = 32;

// One wake-up per burst of changes, for a caller that redraws.
class ChangeSignal {
 public:
  void notify();
  // Whether a change came within `timeout`; the wake-up is used up.
  bool wait(std::chrono::milliseconds timeout);
  // Called (outside the lock, on the changing thread) when a change finds
  // the flag clear, so a caller on an event loop is woken once per burst
  // with no thread of its own waiting; a change already pending calls it at
  // once. Null removes it.
  void set_wake(std::function<void()> wake);
  // Clears the flag: the next change wakes again. Whether one was pending.
  bool take();

 private:
  std::atomic<bool> changed_{false};
  std::mutex mu_;
  std::function<void()> wake_;
  std::condition_variable cv_;
  bool permit_ = false;
};

struct LinkConnecting {
  std::string text;
  bool operator==(const LinkConnecting&) const = default;
};
struct LinkLive {
  bool operator==(const LinkLive&) const = default;
};
struct LinkRefused {
  std::string text;
  bool operator==(const LinkRefused&) const = default;
};
using LinkState = std::variant<LinkConnecting, LinkLive, LinkRefused>;

// Where the connection stands; setting the state it already has is no change.
class LinkCell {
 public:
  explicit LinkCell(ChangeSignal& changed) : changed_(changed) {}
  void set(LinkState state);
  LinkState get() const;

 private:
  ChangeSignal& changed_;
  mutable std::mutex mu_;
  LinkState state_{LinkConnecting{"Connecting\u2026"}};
};

// What the user interface is to hear (`events.h`), oldest first; past 1000
// waiting the oldest goes.
class EventLog {
 public:
  explicit EventLog(ChangeSignal& changed) : changed_(changed) {}
  void push(ViewerEvent event);
  // Every waiting event, leaving none.
  std::vector<ViewerEvent> drain();
  // The same as JSON (`viewer_event_json`), for the probe and the tests.
  std::vector<nlohmann::ordered_json> drain_json();

 private:
  ChangeSignal& changed_;
  std::mutex mu_;
  std::deque<ViewerEvent> events_;
};

struct PicturePatch {
  std::shared_ptr<const std::vector<uint8_t>> picture;  // still encoded
  uint32_t stream = 0;
  uint64_t capture_us = 0;
  uint32_t x = 0, y = 0, w = 0, h = 0, fw = 0, fh = 0;
};

// What is drawn of each remote display: the newest decoded picture in its
// slot, and the lossless patches the host sent over it.
class FrameSlots {
 public:
  explicit FrameSlots(ChangeSignal& changed) : changed_(changed) {}
  // A slot past the last drops the picture.
  void set(size_t slot, PictureRef picture);
  PictureRef get(size_t slot) const;
  // A patch covering its whole frame replaces the other patches of its
  // stream; past 32 the oldest goes.
  void add_patch(PicturePatch patch);
  // Drops the patches of `stream` captured before `capture_us`.
  void drop_patches_before(uint32_t stream, uint64_t capture_us);
  std::vector<PicturePatch> patches() const;

 private:
  ChangeSignal& changed_;
  mutable std::mutex mu_;
  std::array<PictureRef, kSlots> frames_;
  std::deque<PicturePatch> patches_;
};

struct RemotePointer {
  double x = 0, y = 0;
  uint32_t serial = 0;
  uint8_t stream = 0, flags = 0;
  bool operator==(const RemotePointer&) const = default;
};

struct HostClip {
  std::string mime;
  std::vector<uint8_t> data;
};

// What the host told this viewer, read with the declared records: the
// welcome, the displays, the pointer, a picture clipboard, and an address
// for the user's browser.
class HostState {
 public:
  explicit HostState(ChangeSignal& changed) : changed_(changed) {}

  void set_welcome(messages::server::Welcome welcome);
  std::optional<messages::server::Welcome> welcome() const;
  // A message without its own `displays` keeps the ones before.
  void set_displays(std::vector<RemoteDisplay> displays,
                    std::optional<std::vector<messages::DisplayEntry>> display_entries);
  std::vector<RemoteDisplay> displays() const;
  // The welcome's (or the last layout's) `displays`.
  std::vector<messages::DisplayEntry> display_entries() const;
  // A new display, state or shape is signalled; a move alone is only stored.
  void set_pointer(RemotePointer pointer);
  std::optional<RemotePointer> pointer() const;
  void set_clip(HostClip clip);
  std::optional<HostClip> take_clip();
  void set_browser_open(std::string url);
  std::optional<std::string> take_browser_open();

 private:
  ChangeSignal& changed_;
  mutable std::mutex mu_;
  std::optional<messages::server::Welcome> welcome_;
  std::vector<RemoteDisplay> displays_;
  std::vector<messages::DisplayEntry> display_entries_;
  std::optional<RemotePointer> pointer_;
  std::optional<HostClip> clip_;
  std::optional<std::string> browser_open_;
};

}  // namespace quelt::viewer
