#include "rtc/channel_set.h"

#include <atomic>

namespace quelt::rtc {

namespace {

std::atomic<int> g_live_cores{0};

// What an unreliable channel may hold for a slow reader before new messages
// are dropped, as the channel allows.
constexpr int64_t kUnreliableHeld = 1024 * 1024;

bool reliable(const ChannelOptions& o) { return !o.max_retransmits && !o.max_packet_lifetime_ms; }

}  // namespace

ChannelCore::ChannelCore(boost::asio::any_io_executor ex, std::string label_, ChannelOptions options_, uint16_t stream_,
                         uint64_t max_send_, std::shared_ptr<ReceiveBudget> budget_)
    : label(std::move(label_)),
      options(std::move(options_)),
      stream(stream_),
      max_send(max_send_),
      budget(std::move(budget_)),
      writable(ex) {
  auto [tx, rx] = AsyncQueue<ChannelEvent>::make(ex);
  events = std::move(rx);
  rtc.events = std::move(tx);
  ++g_live_cores;
}

void ChannelCore::taken(uint64_t bytes) {
  uint64_t now = buffered.load();
  uint64_t next;
  do {
    next = now > bytes ? now - bytes : 0;
  } while (!buffered.compare_exchange_weak(now, next));
  if (next <= kChannelLowThreshold) writable.notify();
}

int ChannelSet::live() { return g_live_cores.load(); }

ChannelSet::ChannelSet(boost::asio::any_io_executor ex, bool dtls_client, uint64_t max_send, Post post,
                       std::function<void(DataChannel)> on_incoming)
    : ex_(std::move(ex)),
      max_send_(max_send),
      post_(std::move(post)),
      on_incoming_(std::move(on_incoming)),
      parity_(dtls_client ? 0 : 1),
      next_stream_(parity_) {}

ChannelSet::~ChannelSet() { close_all(); }

std::shared_ptr<ChannelCore> ChannelSet::make(std::string label, ChannelOptions options, uint16_t stream) {
  auto c = std::shared_ptr<ChannelCore>(
      new ChannelCore(ex_, std::move(label), std::move(options), stream, max_send_, budget_), [](ChannelCore* p) {
        --g_live_cores;
        delete p;
      });
  c->post = post_;
  channels_[stream] = c;
  return c;
}

Result<DataChannel> ChannelSet::create(std::string label, ChannelOptions options) {
  if (channels_.size() >= kMaxChannels) return make_error("too many data channels");
  if (label.size() > kDcepMaxText || options.protocol.size() > kDcepMaxText) return make_error("label too long");
  uint16_t stream = next_stream_;
  while (channels_.count(stream)) {
    stream = uint16_t(stream + 2);
    if (stream >= kSctpStreams) stream = parity_;
    if (stream == next_stream_) return make_error("no free stream");
  }
  next_stream_ = uint16_t(stream + 2 >= kSctpStreams ? parity_ : stream + 2);
  auto c = make(label, options, stream);
  // The open handshake goes first; data waits for its acknowledgement.
  c->rtc.pending.emplace_back(kPpidDcep, dcep_write_open({std::move(label), std::move(options)}));
  if (sctp_ && sctp_->is_up()) drain(c);
  return DataChannel(c);
}

void ChannelSet::set_dtls_client(bool client) {
  const uint16_t parity = client ? 0 : 1;
  if (parity == parity_) return;
  parity_ = parity;
  next_stream_ = parity;
  auto all = std::move(channels_);
  channels_.clear();
  for (auto& [stream, c] : all) {
    c->stream = next_stream_;
    channels_[next_stream_] = c;
    next_stream_ = uint16_t(next_stream_ + 2);
  }
}

void ChannelSet::up() {
  for (auto& [stream, c] : channels_) drain(c);
}

void ChannelSet::deliver(const std::shared_ptr<ChannelCore>& c, ChannelEvent ev) {
  const int64_t size = int64_t(ev.data.size());
  if (ev.kind == ChannelEvent::Kind::kMessage) {
    if (!reliable(c->options) && c->held.load() > kUnreliableHeld) return;
    c->held += size;
    if (reliable(c->options)) {
      const int64_t held = budget_->held += size;
      if (held > ReceiveBudget::kPauseAt && !budget_->paused.exchange(true) && sctp_) sctp_->set_reading(false);
    }
  }
  c->rtc.events.push(std::move(ev));
}

void ChannelSet::on_message(uint16_t stream, uint32_t ppid, std::vector<uint8_t> data, bool too_big) {
  auto it = channels_.find(stream);
  if (ppid == kPpidDcep) {
    if (it == channels_.end()) {
      auto open = dcep_read_open(data);
      // The other side's ids have the other parity; anything else, or past
      // the limit, is refused.
      if (!open || stream % 2 == parity_ || channels_.size() >= kMaxChannels) {
        if (sctp_) sctp_->reset_stream(stream);
        return;
      }
      auto c = make(std::move(open->label), std::move(open->options), stream);
      c->rtc.acked = true;
      c->open = true;
      const auto ack = dcep_write_ack();
      if (sctp_) sctp_->send(stream, kPpidDcep, ack, ChannelOptions{});
      deliver(c, {ChannelEvent::Kind::kOpen, {}, false});
      if (on_incoming_) on_incoming_(DataChannel(c));
    } else if (dcep_is_ack(data) && !it->second->rtc.acked) {
      auto c = it->second;
      c->rtc.acked = true;
      c->open = true;
      deliver(c, {ChannelEvent::Kind::kOpen, {}, false});
      drain(c);
    }
    return;
  }
  if (it == channels_.end() || it->second->closed) return;
  if (too_big) return;  // past our a=max-message-size: the browser broke its promise
  ChannelEvent ev;
  ev.kind = ChannelEvent::Kind::kMessage;
  switch (ppid) {
    case kPpidString:
      ev.text = true;
      ev.data = std::move(data);
      break;
    case kPpidStringEmpty: ev.text = true; break;
    case kPpidBinary: ev.data = std::move(data); break;
    case kPpidBinaryEmpty: break;
    default: return;
  }
  deliver(it->second, std::move(ev));
}

void ChannelSet::drain(const std::shared_ptr<ChannelCore>& c) {
  if (!sctp_ || !sctp_->is_up()) return;
  while (!c->rtc.pending.empty()) {
    auto& [ppid, bytes] = c->rtc.pending.front();
    if (ppid != kPpidDcep && !c->rtc.acked) return;
    // Our open is sent reliably and in order, whatever the channel's options.
    const ChannelOptions& how = ppid == kPpidDcep ? ChannelOptions{} : c->options;
    const auto r = sctp_->send(c->stream, ppid, bytes, how);
    if (r == SctpAssociation::Sent::kWouldBlock) return;
    const uint64_t size = ppid == kPpidDcep ? 0 : bytes.size();
    c->rtc.pending.pop_front();
    c->taken(size);
  }
}

void ChannelSet::send(const std::shared_ptr<ChannelCore>& c, uint32_t ppid, std::vector<uint8_t> bytes) {
  if (c->closed || c->rtc.local_reset) {
    c->taken(bytes.size());
    return;
  }
  c->rtc.pending.emplace_back(ppid, std::move(bytes));
  if (c->rtc.pending.size() == 1) drain(c);
}

void ChannelSet::on_writable() {
  for (auto& [stream, c] : channels_) drain(c);
}

void ChannelSet::finish(const std::shared_ptr<ChannelCore>& c) {
  if (c->closed.exchange(true)) return;
  c->open = false;
  uint64_t dropped = 0;
  for (auto& [ppid, bytes] : c->rtc.pending) dropped += ppid == kPpidDcep ? 0 : bytes.size();
  c->rtc.pending.clear();
  c->taken(dropped);
  c->rtc.events.push({ChannelEvent::Kind::kClose, {}, false});
  // Dropping the sender ends the events after the close.
  c->rtc.events = {};
  c->writable.notify();
}

void ChannelSet::maybe_forget(uint16_t stream) {
  auto it = channels_.find(stream);
  if (it != channels_.end() && it->second->rtc.local_reset && it->second->rtc.remote_reset) channels_.erase(it);
}

void ChannelSet::close(const std::shared_ptr<ChannelCore>& c) {
  auto it = channels_.find(c->stream);
  if (it == channels_.end() || it->second != c || c->rtc.local_reset) return;
  c->rtc.local_reset = true;
  if (sctp_) sctp_->reset_stream(c->stream);
  finish(c);
  maybe_forget(c->stream);
}

void ChannelSet::on_stream_reset(uint16_t stream) {
  auto it = channels_.find(stream);
  if (it == channels_.end()) return;
  auto c = it->second;
  c->rtc.remote_reset = true;
  if (!c->rtc.local_reset) {
    c->rtc.local_reset = true;
    if (sctp_) sctp_->reset_stream(stream);
  }
  finish(c);
  maybe_forget(stream);
}

void ChannelSet::close_all() {
  auto all = std::move(channels_);
  channels_.clear();
  for (auto& [stream, c] : all) finish(c);
}

void ChannelSet::resume_reading() {
  if (budget_->paused && budget_->held.load() < ReceiveBudget::kResumeAt) {
    budget_->paused = false;
    if (sctp_) sctp_->set_reading(true);
  }
}

}  // namespace quelt::rtc
