#include "audio/opus_thread.h"

#include <opus/opus.h>
#include <spdlog/spdlog.h>

#include <string>
#include <thread>

#include "base/thread_name.h"
#include "base/thread_owner.h"
#include "proto/framing.h"

namespace quelt {

namespace {

constexpr int kFrame = 480;  // samples per channel: 10 ms at 48 kHz
constexpr size_t kFrameValues = 2 * kFrame;
constexpr size_t kMaxPacket = 1275;
constexpr auto kGapLimit = std::chrono::milliseconds(50);

uint32_t get_u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t get_u64(const uint8_t* p) { return get_u32(p) | static_cast<uint64_t>(get_u32(p + 4)) << 32; }

}  // namespace

struct OpusAudioEncoder::Codec {
  OpusEncoder* enc = nullptr;
  ~Codec() {
    if (enc) opus_encoder_destroy(enc);
  }
};

OpusAudioEncoder::OpusAudioEncoder(std::unique_ptr<Codec> codec) : codec_(std::move(codec)), out_(kMaxPacket) {
  stereo_.reserve(1920);
}
OpusAudioEncoder::~OpusAudioEncoder() = default;

Result<std::unique_ptr<OpusAudioEncoder>> OpusAudioEncoder::make() {
  auto codec = std::make_unique<Codec>();
  int err = 0;
  codec->enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
  if (err != OPUS_OK || !codec->enc) return make_error(std::string("opus_encoder_create: ") + opus_strerror(err));
  err = opus_encoder_ctl(codec->enc, OPUS_SET_BITRATE(96000));
  if (err != OPUS_OK) return make_error(std::string("OPUS_SET_BITRATE: ") + opus_strerror(err));
  return std::unique_ptr<OpusAudioEncoder>(new OpusAudioEncoder(std::move(codec)));
}

void OpusAudioEncoder::idle() {
  stereo_.clear();
  expected_.reset();
  reset_ = true;
}

void OpusAudioEncoder::lagged() {
  stereo_.clear();
  expected_.reset();
}

void OpusAudioEncoder::encode_packets(std::span<const uint8_t> p, const AudioPacketSink& sink) {
  if (p.size() < 16 || p[0] != AudioPacket::kPcm || p[1] == 0) return;
  const uint32_t sequence = get_u32(&p[4]);
  const uint64_t timestamp = get_u64(&p[8]);
  const size_t c = p[1];
  const size_t values = (p.size() - 16) / 2;
  if (reset_) {
    reset_ = false;
    opus_encoder_ctl(codec_->enc, OPUS_RESET_STATE);
  }
  const auto now = std::chrono::steady_clock::now();
  if (!expected_ || *expected_ != sequence || !previous_arrival_ || now - *previous_arrival_ > kGapLimit) {
    stereo_.clear();
  }
  expected_ = sequence + 1;
  previous_arrival_ = now;
  if (stereo_.empty()) timestamp_ = timestamp;
  auto sample = [&](size_t i) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[16 + 2 * i] | p[17 + 2 * i] << 8));
  };
  for (size_t f = 0; (f + 1) * c <= values; ++f) {
    int16_t left = sample(f * c);
    stereo_.push_back(left);
    stereo_.push_back(c >= 2 ? sample(f * c + 1) : left);
  }
  size_t taken = 0;
  while (stereo_.size() - taken >= kFrameValues) {
    int n = opus_encode(codec_->enc, stereo_.data() + taken, kFrame, out_.data(), static_cast<opus_int32>(out_.size()));
    if (n > 0) {
      Bytes packet =
          proto_packet_header(DatagramKind::kOpusAudio, packet_count_, timestamp_, 2, static_cast<size_t>(n));
      packet.insert(packet.end(), out_.begin(), out_.begin() + n);
      sink(AudioPacket{std::make_shared<const std::vector<uint8_t>>(std::move(packet))});
      ++packet_count_;
    } else {
      spdlog::debug("opus encode: {}", opus_strerror(n));
    }
    taken += kFrameValues;
    timestamp_ += 10000;
  }
  stereo_.erase(stereo_.begin(), stereo_.begin() + static_cast<std::ptrdiff_t>(taken));
}

void opus_thread_main(AudioChannel::Receiver receiver, AudioChannel::Sender sender,
                      const std::atomic<uint32_t>& listeners, const std::atomic<bool>& stop) {
  auto encoder = OpusAudioEncoder::make();
  if (!encoder) {
    spdlog::warn("opus encoder: {}; viewers get PCM audio", encoder.message());
    return;
  }
  const AudioPacketSink sink = [&sender](AudioPacket p) { sender.send(std::move(p)); };
  while (!stop.load()) {
    auto r = receiver.recv_for(std::chrono::milliseconds(200));
    using S = AudioChannel::Status;
    switch (r.status) {
      case S::kClosed: return;
      case S::kEmpty: break;
      case S::kLagged: (*encoder)->lagged(); break;
      case S::kValue:
        if (listeners.load(std::memory_order_relaxed) != 0) {
          (*encoder)->encode_packets(r.value->view(), sink);
        } else {
          (*encoder)->idle();
        }
        break;
    }
  }
}

void opus_start_thread(AudioChannel::Sender sender, std::shared_ptr<const std::atomic<uint32_t>> listeners) {
  auto receiver = sender.subscribe();
  try {
    // Encodes until the host stops, fed by the one capture.
    host_threads().start("quelt-opus", [rx = std::move(receiver), sender = std::move(sender),
                                        listeners = std::move(listeners)](const ThreadStop& stop) mutable {
      opus_thread_main(std::move(rx), std::move(sender), *listeners, stop.flag());
    });
  } catch (const std::system_error& e) {
    spdlog::warn("opus thread: {}", e.what());
  }
}

}  // namespace quelt
