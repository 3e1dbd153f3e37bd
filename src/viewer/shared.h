// One connection of the viewer engine: the handle a caller keeps, the
// commands it sends, and the state the session task writes and callers read
// (its owners are in viewer/shared_state.h and viewer/statistics.h).
#pragma once

#include <atomic>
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

#include "messages/client_msg.h"
#include "proto/framing.h"
#include "viewer/ports.h"
#include "viewer/shared_state.h"
#include "viewer/statistics.h"
#include "viewer/target.h"

namespace quelt {
class TaskGroup;
}

namespace quelt::viewer {

// What travels from the handle to the session task.
namespace command {
struct Input {
  InputEvent event;
};
struct Message {
  messages::ClientMsg msg;
};
struct Upload {
  std::string path;
  std::optional<std::string> folder;
};
struct Mic {
  bool on = false;
};
struct Blob {
  std::string mime;
  std::vector<uint8_t> data;
  std::string text;
  bool paste = false;
};
}  // namespace command
using ViewerCommand = std::variant<command::Input, command::Message, command::Upload, command::Mic, command::Blob>;

// Unbounded and never blocking for senders; the session task takes from it.
class CommandQueue {
 public:
  void push(ViewerCommand c);
  std::vector<ViewerCommand> take_all();
  // The oldest waiting command, if any.
  std::optional<ViewerCommand> take();
  // Called (outside the lock) after every push, so a task can wake up.
  void set_wake(std::function<void()> wake);
  void close();
  bool closed() const;

 private:
  mutable std::mutex mu_;
  std::deque<ViewerCommand> items_;
  std::function<void()> wake_;
  bool closed_ = false;
};

// One holder of a viewer's command queue: copies share it, and the queue
// closes when the last copy goes (the handle keeps one; the key capture and
// the game controllers' step may keep others). Empty when moved from.
class CommandSender {
 public:
  CommandSender() = default;
  explicit CommandSender(std::shared_ptr<CommandQueue> queue);
  void push(ViewerCommand c) const;
  void send_event(const InputEvent& event) const { push(command::Input{event}); }
  explicit operator bool() const { return hold_ != nullptr; }

 private:
  struct Hold;
  std::shared_ptr<Hold> hold_;
};

// The state of one connection, kept across its attempts: the session task
// and the tasks it starts write it, callers read it. Each owner below has its
// own lock; the rest are atomics or fixed at spawn.
class ViewerShared {
 public:
  explicit ViewerShared(ViewerPorts ports = {});

  // Ties this viewer to a confirmation in the user's browser; fixed at spawn.
  const std::string grant;
  // Its sound, microphone, passkeys and refresh rate; fixed at spawn.
  const ViewerPorts ports;

  ChangeSignal changed;
  LinkCell link_state{changed};
  EventLog events{changed};
  FrameSlots frames{changed};
  Statistics stats{changed};
  HostState host{changed};

  // The host's answers to uploads: each file saved, each upload it couldn't
  // save. An upload is sent only once its answer came.
  std::atomic<uint64_t> files_saved{0}, uploads_refused{0};
  // Why the last refused upload wasn't saved, in the host's words.
  std::string upload_refusal() const {
    std::lock_guard lock(refusal_mu_);
    return refusal_;
  }
  void upload_refused(std::string why) {
    {
      std::lock_guard lock(refusal_mu_);
      refusal_ = std::move(why);
    }
    uploads_refused.fetch_add(1);
  }

  std::atomic<float> volume{1.0f};  // read by sound playback on every buffer
  std::atomic<bool> sound_wanted{true}, video_wanted{true}, ask_token{false}, account_passkey_asked{false};

 private:
  mutable std::mutex refusal_mu_;
  std::string refusal_;
};

// The handle a caller keeps; dropping it closes the command queue.
class Viewer {
 public:
  Viewer(Target target, std::shared_ptr<ViewerShared> shared, std::shared_ptr<CommandQueue> commands,
         std::shared_ptr<TaskGroup> tasks = nullptr);
  ~Viewer();
  Viewer(Viewer&&) = default;
  Viewer& operator=(Viewer&&) = default;

  const Target& target() const { return target_; }
  const std::shared_ptr<ViewerShared>& shared() const { return shared_; }
  // Another holder of the command queue, which keeps it open while it lives.
  CommandSender sender() const { return sender_; }

  void send(messages::ClientMsg msg);
  void send_input(std::string_view text);
  void send_event(const InputEvent& event);
  void send_blob(std::string mime, std::vector<uint8_t> data, std::string text, bool paste);
  void set_audio(bool on);
  void send_viewport(const std::vector<std::pair<int64_t, int64_t>>& streams);
  void upload(std::string path, std::optional<std::string> folder);
  void mic(bool on);

 private:
  Target target_;
  std::shared_ptr<ViewerShared> shared_;
  std::shared_ptr<TaskGroup> tasks_;  // the viewer's task, which the closed commands end
  CommandSender sender_;              // goes before the task group: its last copy closes the queue
};

}  // namespace quelt::viewer
