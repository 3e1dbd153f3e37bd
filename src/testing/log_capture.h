// Test helper: routes the default logger into a string for the lifetime of
// the object, so a test can check what was logged.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/log_limit.h"

namespace quelt::testing {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()), old_(spdlog::default_logger()) {
    sink_->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    // spdlog::info() goes through a raw pointer to the default logger, so a
    // logger once made default must outlive every thread that may still be
    // in a call on it: keep each for the life of the process.
    {
      static std::mutex mu;
      static std::vector<std::shared_ptr<spdlog::logger>> kept;
      std::lock_guard lock(mu);
      kept.push_back(logger);
    }
    spdlog::set_default_logger(std::move(logger));
    // Lines of earlier tests count toward no window of this one.
    process_log_limiter().reset();
  }
  ~LogCapture() { spdlog::set_default_logger(old_); }
  std::string text() const { return sink_->text(); }
  // Waits up to `limit` for `line` to be written: another thread's logging
  // may come after what a test saw it do.
  bool wait_for(std::string_view line, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (text().find(line) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  // The sink owns its text, for the same reason.
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::string text() {
      std::lock_guard lock(this->mutex_);
      return text_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t formatted;
      this->formatter_->format(msg, formatted);
      text_.append(formatted.data(), formatted.size());
    }
    void flush_() override {}

   private:
    std::string text_;
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> old_;
};

}  // namespace quelt::testing
