// The user's host end of the root helper: the watch thread "quelt-secure"
// keeps a connection, turns the helper's video on while the greeter has the
// screen (our session isn't the seat's active one), and the reader thread
// "quelt-secure-rx" hands the helper's frames on while it does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "secure/wire.h"

namespace quelt {

inline constexpr const char* kSecureConnectedText = "secure desktop: connected to the root helper";
inline constexpr const char* kSecureUpText = "secure desktop up: viewers now see the root helper's capture";
inline constexpr const char* kSecureGoneText = "secure desktop gone: viewers back on the user host's capture";
inline constexpr const char* kSecureOtherVersionText =
    "the sign-in screen service is from another version of Quelt; run `quelt service install` to update it";

struct SecureLinkParts {
  // The helper's socket, or nothing (no helper, or `not_roots` set when it
  // failed the owner check).
  std::function<std::optional<UniqueFd>(bool* not_roots)> connect;
  // Whether the greeter has the screen; nothing counts as no.
  std::function<std::optional<bool>()> greeter_up;
  // A frame of the helper's, published while the greeter is up.
  std::function<void(const SecureFrame&)> publish;
  std::function<void(const std::string&)> info;
  std::function<void(const std::string&)> warn;
  // The flag the host's capture and video control obey.
  std::atomic<bool>* active = nullptr;
  // The host's video control's latest bitrate (0: none yet), recorded on
  // every change whoever has the screen; sent after every V on.
  const std::atomic<uint32_t>* last_bitrate = nullptr;
  std::chrono::milliseconds retry{3000};
  std::chrono::milliseconds poll{400};
};

class SecureLink {
 public:
  explicit SecureLink(SecureLinkParts parts);
  // Stops the watch and drops the connection.
  ~SecureLink();
  SecureLink(const SecureLink&) = delete;
  SecureLink& operator=(const SecureLink&) = delete;

  // Starts "quelt-secure".
  void start();
  // One operation; false with no connection or a failed write (which drops it).
  bool send(const SecureOp& op);
  // A text as one run of I records; an empty text sends nothing and is true.
  bool send_text(std::string_view text);
  // Whether input must go to the helper: connected and the greeter up.
  bool route() const;
  bool connected() const;

 private:
  struct Connection;
  void watch();
  bool try_connect();
  void reader(std::shared_ptr<Connection> c);
  void drop(const std::shared_ptr<Connection>& c);
  void warn_once(const std::string& text);
  std::shared_ptr<Connection> current() const;

  SecureLinkParts parts_;
  mutable std::mutex mu_;  // the connection lock
  std::shared_ptr<Connection> current_;
  struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Reader> readers_;
  std::mutex warn_mu_;
  std::string last_warning_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread watch_;
};

}  // namespace quelt
