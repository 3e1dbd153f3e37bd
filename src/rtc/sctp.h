// SCTP over DTLS (RFC 8261) with usrsctp, started without threads of its
// own (usrsctp_init_nothreads): every call, upcall and timer runs on
// "quelt-rtc". Messages go whole (up to the size limit) in and out; the
// send and receive buffers are bounded, and reading can be paused while the
// consumers of what was read fall behind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "rtc/dcep.h"

namespace quelt::rtc {

inline constexpr size_t kSctpBuffer = 1024 * 1024;
inline constexpr uint16_t kSctpStreams = 1024;

class SctpAssociation {
 public:
  struct Callbacks {
    std::function<void(std::span<const uint8_t>)> send;  // a packet for DTLS
    std::function<void()> up;
    std::function<void(const std::string&)> down;
    // One whole message; `too_big` when it passed `max_message` and was dropped.
    std::function<void(uint16_t stream, uint32_t ppid, std::vector<uint8_t> data, bool too_big)> message;
    std::function<void(uint16_t stream)> stream_reset;  // the peer closed its side
    std::function<void()> writable;
  };

  static Result<std::unique_ptr<SctpAssociation>> create(uint16_t local_port, uint16_t remote_port, size_t max_message,
                                                         Callbacks callbacks);
  ~SctpAssociation();  // aborts the association
  SctpAssociation(const SctpAssociation&) = delete;
  SctpAssociation& operator=(const SctpAssociation&) = delete;

  // Starts the association (both sides do; SCTP settles the collision).
  Result<void> connect();
  void receive(std::span<const uint8_t> packet);

  enum class Sent { kSent, kWouldBlock, kFailed };
  Sent send(uint16_t stream, uint32_t ppid, std::span<const uint8_t> data, const ChannelOptions& reliability);
  void reset_stream(uint16_t stream);
  void set_reading(bool on);
  bool is_up() const { return up_; }

  static int live();
  // From usrsctp's callbacks.
  void output(std::span<const uint8_t> packet);
  void on_upcall();

  struct Impl;

 private:
  SctpAssociation() = default;
  void read_all();
  void on_notification(const uint8_t* data, size_t size);
  std::unique_ptr<Impl> impl_;
  Callbacks cb_;
  size_t max_message_ = 0;
  bool up_ = false;
  bool reading_ = true;
  bool down_ = false;
};

}  // namespace quelt::rtc
