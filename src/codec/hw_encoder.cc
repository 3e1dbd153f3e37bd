#include "codec/hw_encoder.h"

#include <algorithm>

namespace quelt {

namespace {

class ScriptedHwEncoder : public HwEncoder {
 public:
  ScriptedHwEncoder(std::unique_ptr<SoftEncoder> soft, int fail_after)
      : soft_(std::move(soft)), fail_after_(fail_after) {}
  const std::string& name() const override { return name_; }
  Result<std::optional<EncodedUnit>> encode(const CapturedFrame& picture, bool keyframe) override {
    if (fail_after_ >= 0 && frames_ >= fail_after_) return make_error("ProcessOutput: device lost");
    ++frames_;
    auto r = soft_->encode(picture, keyframe);
    if (!r.ok() || !*r) return r;
    EncodedUnit unit = std::move(**r);
    if (unit.keyframe && idrs_++ > 0) unit.bytes = strip_param_sets(unit.bytes);
    auto prepared = h264_prepend_param_sets(params_, std::move(unit.bytes));
    return std::optional<EncodedUnit>{EncodedUnit{std::move(prepared.bytes), prepared.is_idr}};
  }
  void set_bitrate(uint32_t bitrate) override { soft_->set_bitrate(bitrate); }

 private:
  static std::vector<uint8_t> strip_param_sets(const std::vector<uint8_t>& au) {
    std::vector<uint8_t> out;
    for (auto nal : annexb_split(au)) {
      if (nal_type(nal) == kNalSps || nal_type(nal) == kNalPps) continue;
      out.insert(out.end(), {0, 0, 1});
      out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
  }

  std::unique_ptr<SoftEncoder> soft_;
  int fail_after_;
  int frames_ = 0;
  int idrs_ = 0;
  ParamSetCache params_;
  std::string name_ = "Scripted H.264 encoder";
};

}  // namespace

Result<std::unique_ptr<HwEncoder>> ScriptedHwEncoderProvider::create(uint64_t width, uint64_t height, uint32_t fps,
                                                                     uint32_t bitrate, double scale) {
  ++creation_attempts;
  if (fail_creations.load() > 0) {
    --fail_creations;
    return make_error("SetOutputType (H.264): the device refused the type");
  }
  auto soft = SoftEncoder::create(width, height, std::min<uint32_t>(fps, 60), bitrate, scale);
  if (!soft.ok()) return soft.error();
  ++created;
  return std::unique_ptr<HwEncoder>(new ScriptedHwEncoder(std::move(*soft), fail_after_frames.load()));
}

bool hw_size_ok(uint64_t width, uint64_t height, double scale) {
  const int shift = (width > 4096 || height > 4096 || scale <= 0.5) ? 1 : 0;
  auto ok = [&](uint64_t side) {
    const uint64_t s = (side >> shift) & ~uint64_t{1};
    return s >= 64 && s <= 4096;
  };
  return ok(width) && ok(height);
}

uint32_t hw_buffer_size_bits(uint32_t bitrate, uint32_t fps) {
  const double f = fps == 0 ? 1.0 : double(fps);
  const double bits = double(bitrate) * 0.125 * (2.0 / f) * 1.5 * 8.0;
  return static_cast<uint32_t>(std::clamp(bits, 0.0, 4294967295.0));
}

std::shared_ptr<HwEncoderProvider> hw_encoder_provider() {
  // This build drives no hardware encoder; an encoder given its own
  // provider (the tests' scripted one) never asks here.
  static const std::shared_ptr<HwEncoderProvider> none = std::make_shared<NoHwEncoderProvider>();
  return none;
}

}  // namespace quelt
