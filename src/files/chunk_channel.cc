#include "files/chunk_channel.h"

#include <optional>

namespace quelt::files {

bool ChunkChannel::send(Piece item) {
  std::unique_lock lock(mu_);
  space_.wait(lock, [&] { return receiver_gone_ || items_.size() < capacity_; });
  if (receiver_gone_) return false;
  if (waiting_) {
    auto done = std::move(waiting_);
    waiting_ = nullptr;
    lock.unlock();
    done(std::move(item));
    return true;
  }
  items_.push_back(std::move(item));
  return true;
}

void ChunkChannel::add_sender() {
  std::lock_guard lock(mu_);
  ++senders_;
}

void ChunkChannel::drop_sender() {
  std::unique_lock lock(mu_);
  if (--senders_ > 0 || !waiting_) return;
  auto done = std::move(waiting_);
  waiting_ = nullptr;
  lock.unlock();
  done(std::optional<std::string>());
}

void ChunkChannel::receive(std::function<void(Piece)> done) {
  std::unique_lock lock(mu_);
  if (!items_.empty()) {
    Piece item = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    space_.notify_one();
    done(std::move(item));
    return;
  }
  if (senders_ == 0) {
    lock.unlock();
    done(std::optional<std::string>());
    return;
  }
  waiting_ = std::move(done);
}

void ChunkChannel::close_receiver() {
  std::deque<Piece> dropped;
  std::function<void(Piece)> waiting;
  {
    std::lock_guard lock(mu_);
    receiver_gone_ = true;
    dropped.swap(items_);
    waiting.swap(waiting_);
  }
  space_.notify_all();
}

std::shared_ptr<web::BodyStream> zip_body_stream(std::shared_ptr<ChunkChannel> channel) {
  return std::make_shared<ZipBodyStream>(std::move(channel));
}

ChunkChannelWriter::ChunkChannelWriter(ChunkSender sender) : sender_(std::move(sender)) {
  buffer_.reserve(kChunkBytes);
}

Result<void> ChunkChannelWriter::write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kChunkBytes) return flush();
  return {};
}

Result<void> ChunkChannelWriter::flush() {
  if (buffer_.empty()) return {};
  std::string chunk;
  chunk.reserve(kChunkBytes);
  chunk.swap(buffer_);
  if (!sender_.send(std::optional<std::string>(std::move(chunk)))) return make_error(kDownloadCancelled);
  return {};
}

}  // namespace quelt::files
