#include "app/support_port.h"

namespace quelt::app {

namespace {

struct Texts {
  SupportCard card;
  std::string error;
};

void take_text(void* context, int field, const char* text, size_t size) {
  auto& t = *static_cast<Texts*>(context);
  std::string value(text, size);
  if (field == kQueltSupportLink) {
    t.card.link = std::move(value);
  } else if (field == kQueltSupportCode) {
    t.card.code = std::move(value);
  } else if (field == kQueltSupportError) {
    t.error = std::move(value);
  }
}

void take_flags(void* context, int live, int screen_ok, int input_ok) {
  auto& s = *static_cast<SupportSnapshot*>(context);
  s.live = live != 0;
  s.screen_ok = screen_ok != 0;
  s.input_ok = input_ok != 0;
}

void take_request(void* context, uint64_t id, const char* who, size_t size) {
  static_cast<SupportSnapshot*>(context)->pending.emplace_back(id, std::string(who, size));
}

void take_helper(void* context, const char* describe, size_t size) {
  static_cast<SupportSnapshot*>(context)->helpers.emplace_back(describe, size);
}

// A card's error says why it holds no code.
SupportCard with_reason(Texts t) {
  if (!t.card.code && !t.error.empty()) t.card.no_code = std::move(t.error);
  return std::move(t.card);
}

class OpsPort final : public SupportPort {
 public:
  explicit OpsPort(const QueltSupportOps& ops) : ops_(ops) {}

  SupportCard card() override {
    Texts t;
    ops_.card(ops_.session, take_text, &t);
    return with_reason(std::move(t));
  }
  SupportSnapshot snapshot() override {
    SupportSnapshot s;
    const QueltSupportSnapshotSink sink{&s, take_flags, take_request, take_helper};
    ops_.snapshot(ops_.session, &sink);
    return s;
  }
  void decide(uint64_t id, bool allow) override { ops_.decide(ops_.session, id, allow ? 1 : 0); }
  void end_helpers() override { ops_.end_helpers(ops_.session); }
  Result<SupportCard> renew() override {
    Texts t;
    if (ops_.renew(ops_.session, take_text, &t) == 0) return make_error(t.error);
    return with_reason(std::move(t));
  }
  void end() override { ops_.end(ops_.session); }

 private:
  QueltSupportOps ops_;
};

}  // namespace

std::shared_ptr<SupportPort> support_port(const QueltSupportOps& ops) { return std::make_shared<OpsPort>(ops); }

}  // namespace quelt::app
