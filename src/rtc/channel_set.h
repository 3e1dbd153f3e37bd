// The data channels of one peer on "quelt-rtc": stream ids (the DTLS
// client's are even, the server's odd: RFC 8832), the open handshake (DCEP), messages in and
// out by payload protocol id, the send queues SCTP hasn't taken yet, and
// stream resets, which close a channel.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "rtc/channel_core.h"
#include "rtc/sctp.h"

namespace quelt::rtc {

// The most channels a peer may have open at once.
inline constexpr size_t kMaxChannels = 256;

class ChannelSet {
 public:
  using Post = std::function<void(std::function<void(ChannelSet&)>)>;

  ChannelSet(boost::asio::any_io_executor ex, bool dtls_client, uint64_t max_send, Post post,
             std::function<void(DataChannel)> on_incoming);
  ~ChannelSet();  // every channel closes

  void attach(SctpAssociation* sctp) { sctp_ = sctp; }
  // The browser's message size limit, from the answer.
  void set_max_send(uint64_t bytes) { max_send_ = bytes; }
  // The answer decided the DTLS roles: channels made before then take ids
  // of our parity. Only before the association is up.
  void set_dtls_client(bool client);
  // The association is up: host channels opened before now are announced.
  void up();
  Result<DataChannel> create(std::string label, ChannelOptions options);

  void on_message(uint16_t stream, uint32_t ppid, std::vector<uint8_t> data, bool too_big);
  void on_stream_reset(uint16_t stream);
  void on_writable();

  void send(const std::shared_ptr<ChannelCore>& c, uint32_t ppid, std::vector<uint8_t> bytes);
  void close(const std::shared_ptr<ChannelCore>& c);
  // The association ended: every channel closes and ends.
  void close_all();
  // A consumer took enough: reading may go on.
  void resume_reading();

  size_t size() const { return channels_.size(); }
  static int live();

 private:
  std::shared_ptr<ChannelCore> make(std::string label, ChannelOptions options, uint16_t stream);
  void deliver(const std::shared_ptr<ChannelCore>& c, ChannelEvent ev);
  // Hands queued messages to SCTP until it has no more room.
  void drain(const std::shared_ptr<ChannelCore>& c);
  void finish(const std::shared_ptr<ChannelCore>& c);
  void maybe_forget(uint16_t stream);

  boost::asio::any_io_executor ex_;
  uint64_t max_send_;
  Post post_;
  std::function<void(DataChannel)> on_incoming_;
  std::shared_ptr<ReceiveBudget> budget_ = std::make_shared<ReceiveBudget>();
  SctpAssociation* sctp_ = nullptr;
  std::map<uint16_t, std::shared_ptr<ChannelCore>> channels_;
  uint16_t parity_;  // of our stream ids
  uint16_t next_stream_;
};

}  // namespace quelt::rtc
