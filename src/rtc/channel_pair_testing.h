// Test helper: two SCTP associations with their channel sets back to back on
// "quelt-rtc", as DTLS would carry them, so data channels can be tested
// without a browser.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "rtc/channel_set.h"
#include "rtc/rtc_thread.h"
#include "rtc/rtc_thread_testing.h"
#include "rtc/sctp.h"

namespace quelt::rtc::testing {

// `a` leads (even ids), `b` follows.
struct Pair {
  struct Side {
    std::unique_ptr<SctpAssociation> sctp;
    std::unique_ptr<ChannelSet> channels;
    std::mutex mu;
    std::vector<DataChannel> incoming;
    std::function<void(DataChannel)> on_incoming;  // instead of `incoming` when set
    bool up = false;
  };
  std::shared_ptr<Side> a = std::make_shared<Side>(), b = std::make_shared<Side>();

  explicit Pair(boost::asio::any_io_executor ex) {
    on_rtc([&] {
      wire(*a, b, ex, true);
      wire(*b, a, ex, false);
      (void)a->sctp->connect();
      (void)b->sctp->connect();
      return true;
    });
  }
  ~Pair() {
    on_rtc([&] {
      for (auto* s : {a.get(), b.get()}) {
        s->channels.reset();
        s->sctp.reset();
      }
      return true;
    });
  }
  static void wire(Side& s, std::weak_ptr<Side> other, boost::asio::any_io_executor ex, bool leads) {
    SctpAssociation::Callbacks cb;
    cb.send = [other](std::span<const uint8_t> p) {
      rtc_post([other, packet = std::vector<uint8_t>(p.begin(), p.end())] {
        if (auto o = other.lock(); o && o->sctp) o->sctp->receive(packet);
      });
    };
    Side* self = &s;
    cb.up = [self] {
      self->up = true;
      self->channels->up();
    };
    cb.message = [self](uint16_t stream, uint32_t ppid, std::vector<uint8_t> d, bool too_big) {
      self->channels->on_message(stream, ppid, std::move(d), too_big);
    };
    cb.stream_reset = [self](uint16_t stream) { self->channels->on_stream_reset(stream); };
    cb.writable = [self] { self->channels->on_writable(); };
    s.sctp = SctpAssociation::create(5000, 5000, 262'144, std::move(cb)).value();
    s.channels = std::make_unique<ChannelSet>(
        ex, leads, 262'144,
        [self](std::function<void(ChannelSet&)> fn) {
          rtc_post([self, fn = std::move(fn)] {
            if (self->channels) fn(*self->channels);
          });
        },
        [self](DataChannel c) {
          std::lock_guard lock(self->mu);
          if (self->on_incoming) {
            self->on_incoming(std::move(c));
          } else {
            self->incoming.push_back(std::move(c));
          }
        });
    s.channels->attach(s.sctp.get());
  }
  bool wait_up() {
    for (int i = 0; i < 500; ++i) {
      if (on_rtc([&] { return a->up && b->up; })) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  DataChannel incoming_at_b() {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(b->mu);
        if (!b->incoming.empty()) return b->incoming.front();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
};

}  // namespace quelt::rtc::testing
