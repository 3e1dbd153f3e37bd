// The bounded channel between a zip task on its own thread and the body of
// the answer that sends its chunks, and the byte sink that fills it. The
// producer blocks while the channel is full; the receiver never blocks: it
// is called back when the next item is there.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "files/zip_writer.h"
#include "web/router.h"

namespace quelt::files {

inline constexpr size_t kChunkBytes = 262144;
inline constexpr size_t kChannelItems = 4;

class ChunkChannel {
 public:
  using Piece = web::BodyStream::Piece;
  explicit ChunkChannel(size_t capacity = kChannelItems) : capacity_(capacity) {}

  // Producer side. False when the receiver has gone; waits while full.
  bool send(Piece item);
  void add_sender();
  void drop_sender();

  // Receiver side: `done` gets the next item, or the end once every sender
  // has gone and the items are drained.
  void receive(std::function<void(Piece)> done);
  void close_receiver();

 private:
  std::mutex mu_;
  std::condition_variable space_;
  std::deque<Piece> items_;
  std::function<void(Piece)> waiting_;
  size_t capacity_;
  int senders_ = 0;
  bool receiver_gone_ = false;
};

// A counted sending handle.
class ChunkSender {
 public:
  explicit ChunkSender(std::shared_ptr<ChunkChannel> channel) : channel_(std::move(channel)) { channel_->add_sender(); }
  ChunkSender(const ChunkSender& other) : ChunkSender(other.channel_) {}
  ChunkSender& operator=(const ChunkSender&) = delete;
  ~ChunkSender() { channel_->drop_sender(); }
  bool send(ChunkChannel::Piece item) const { return channel_->send(std::move(item)); }

 private:
  std::shared_ptr<ChunkChannel> channel_;
};

// The receiving end as a response body; dropping it tells the producer.
class ZipBodyStream : public web::BodyStream {
 public:
  explicit ZipBodyStream(std::shared_ptr<ChunkChannel> channel) : channel_(std::move(channel)) {}
  ~ZipBodyStream() override { channel_->close_receiver(); }
  void next(std::function<void(Piece)> done) override { channel_->receive(std::move(done)); }

 private:
  std::shared_ptr<ChunkChannel> channel_;
};

std::shared_ptr<web::BodyStream> zip_body_stream(std::shared_ptr<ChunkChannel> channel);

// Collects the archive into chunks of at least 256 KiB (the last may be
// smaller) and sends each as one item.
class ChunkChannelWriter : public ByteSink {
 public:
  explicit ChunkChannelWriter(ChunkSender sender);
  Result<void> write(std::string_view bytes) override;
  Result<void> flush() override;

 private:
  std::string buffer_;
  ChunkSender sender_;
};

inline constexpr const char* kDownloadCancelled = "download cancelled";

}  // namespace quelt::files
