#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "desktop/atspi_bus.h"

namespace quelt::atspi {

int Batch::Call::answered(sd_bus_message* m, void* userdata, void* /*unused*/) {
  auto* c = static_cast<Call*>(userdata);
  if (sd_bus_message_is_method_error(m, nullptr) > 0) {
    const sd_bus_error* e = sd_bus_message_get_error(m);
    c->finish(
        error_of(-sd_bus_message_get_errno(m), e != nullptr ? e->name : nullptr, e != nullptr ? e->message : nullptr));
  } else if (c->read && c->read(m) < 0) {
    c->finish(CallError{UiOutcome::Failed, "the app's answer doesn't read"});
  } else {
    c->finish(std::nullopt);
  }
  c->slot = sd_bus_slot_unref(c->slot);  // sd-bus holds its own while this runs
  --c->batch->in_flight_;
  c->batch->heard_ = Clock::now();
  return 0;
}

namespace {

int on_answer(sd_bus_message* m, void* userdata, sd_bus_error* /*unused*/) {
  return Batch::Call::answered(m, userdata, nullptr);
}

}  // namespace

Batch::~Batch() {
  for (auto& c : calls_) sd_bus_slot_unref(c->slot);  // an answer still owed is dropped when it comes
}

size_t Batch::add(const UiElement& e, const char* iface, const char* member, Bus::Append append, Bus::Read read) {
  auto c = std::make_unique<Call>();
  c->batch = this;
  c->element = e;
  c->iface = iface;
  c->member = member;
  c->append = std::move(append);
  c->read = std::move(read);
  calls_.push_back(std::move(c));
  return calls_.size() - 1;
}

const std::optional<CallError>& Batch::error(size_t i) const { return calls_[i]->error; }
bool Batch::cut(size_t i) const { return calls_[i]->cut; }

void Batch::send(Call& c) {
  c.sent = true;
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus_.raw(), &m, c.element.bus().c_str(), c.element.path().c_str(), c.iface,
                                         c.member);
  if (r >= 0 && c.append) r = c.append(m);
  // Our own silence rule ends the call long before sd-bus's limit would.
  if (r >= 0) r = sd_bus_call_async(bus_.raw(), &c.slot, m, on_answer, &c, 0);
  sd_bus_message_unref(m);
  if (r < 0) {
    c.finish(error_of(r, nullptr, nullptr));
    return;
  }
  ++in_flight_;
}

// Fails what is open: every call when `destination` is empty, else that app's.
void Batch::fail_open(const std::string& destination, bool cut) {
  for (auto& c : calls_) {
    if (c->done || (!destination.empty() && c->element.bus() != destination)) continue;
    if (c->sent) --in_flight_;
    c->slot = sd_bus_slot_unref(c->slot);
    c->cut = cut;
    c->finish(CallError{UiOutcome::TimedOut, "the app didn't answer in time"});
  }
}

// A broken connection: nothing open will be answered.
void Batch::fail_all(int r) {
  const CallError broken = error_of(r, nullptr, nullptr);
  for (auto& c : calls_) {
    if (c->done) continue;
    c->slot = sd_bus_slot_unref(c->slot);
    c->finish(broken);
  }
  in_flight_ = 0;
}

void Batch::run(Clock::time_point deadline) {
  heard_ = Clock::now();
  size_t next = 0;
  for (;;) {
    // Answers already in are taken before more calls go out.
    int r = 0;
    while ((r = sd_bus_process(bus_.raw(), nullptr)) > 0) {
    }
    if (r < 0) {
      fail_all(r);
      return;
    }
    while (in_flight_ < kInFlight && next < calls_.size()) {
      Call& c = *calls_[next++];
      if (!c.done) send(c);
    }
    if (in_flight_ == 0 && next == calls_.size()) return;
    const auto now = Clock::now();
    if (now >= deadline) {
      fail_open({}, true);
      return;
    }
    if (now >= heard_ + kCallLimit) {
      // Every app owing an answer has gone quiet: its other calls would only wait as long again.
      std::set<std::string> quiet;
      for (auto& c : calls_) {
        if (c->sent && !c->done) quiet.insert(c->element.bus());
      }
      for (const auto& d : quiet) fail_open(d, false);
      heard_ = now;
      continue;
    }
    const auto until = std::min(deadline, heard_ + kCallLimit);
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
    r = sd_bus_wait(bus_.raw(), static_cast<uint64_t>(std::max<int64_t>(usec, 1)));
    if (r < 0 && r != -EINTR) {
      fail_all(r);
      return;
    }
  }
}

}  // namespace quelt::atspi
