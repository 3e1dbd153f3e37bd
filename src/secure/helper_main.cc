#include "secure/helper_main.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

#include <spdlog/spdlog.h>

#include "paths/paths.h"
#include "secure/greeter_x11.h"
#include "secure/helper.h"
#include "secure/socket.h"

namespace quelt {
namespace {

// The greeter's injector, opened on first use and again after a failure
// (the greeter's server may not be up when the helper starts).
class GreeterInput : public SecureInjectTarget {
 public:
  explicit GreeterInput(std::function<void(const std::string&)> log) : log_(std::move(log)) {}
  void event(const InputEvent& e) override {
    if (auto* t = target()) t->event(e);
  }
  void move_to(int32_t x, int32_t y) override {
    if (auto* t = target()) t->move_to(x, y);
  }
  void paste() override {
    if (auto* t = target()) t->paste();
  }
  void release() override {
    if (auto* t = target()) t->release();
  }
  void type_text(const std::string& text) override {
    if (auto* t = target()) t->type_text(text);
  }

 private:
  SecureInjectTarget* target() {
    if (target_) return target_.get();
    const char* display = std::getenv("DISPLAY");
    auto opened = secure_greeter_inject(display != nullptr ? display : "");
    if (opened) {
      target_ = std::move(*opened);
      failed_ = false;
    } else if (!failed_) {
      failed_ = true;
      log_("secure helper: can't reach the greeter's display (" + opened.message() + ")");
    }
    return target_.get();
  }
  std::function<void(const std::string&)> log_;
  std::unique_ptr<SecureInjectTarget> target_;
  bool failed_ = false;
};

}  // namespace

void secure_helper_log(const std::filesystem::path& folder, const std::string& line) {
  spdlog::info("{}", line);
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long secs = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  std::ofstream out(folder / "secure.log", std::ios::app);
  out << secs << ' ' << line << '\n';
}

std::optional<int64_t> secure_sas_argument(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<void> secure_helper_main(const std::vector<std::string>& argv) {
  const std::filesystem::path logs = host_log_dir();
  auto log = [logs](const std::string& line) { secure_helper_log(logs, line); };
  log("secure helper: starting");
  GreeterInput input(log);
  SecureCaptureState capture(
      [](SecureCaptureState& state) {
        const char* display = std::getenv("DISPLAY");
        return secure_greeter_capture(display != nullptr ? display : "", state.outlet());
      },
      log);
  SecureHelperParts parts;
  parts.inject = &input;
  parts.capture = &capture;
  parts.log = log;
  parts.sas = [&argv, log] {
    auto fd = argv.size() >= 3 ? secure_sas_argument(argv[2]) : std::nullopt;
    if (!fd || *fd < 0 || *fd > INT32_MAX) return log("secure helper: no Ctrl+Alt+Del event from the service");
    const uint64_t one = 1;
    if (::write(static_cast<int>(*fd), &one, sizeof one) != sizeof one)
      log("secure helper: couldn't signal Ctrl+Alt+Del");
  };
  return secure_helper_run(
      secure_socket_dir(), parts, [] { return logind_seat_user_uids("seat0"); }, [] { return true; });
}

}  // namespace quelt
