// The shared block and the host's side of the helper.
#include "desktop/local_input.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/log.h"
#include "base/unique_fd.h"
#include "platform/process.h"

namespace quelt {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

Result<LocalInputShm*> map_block(int fd) {
  void* p = ::mmap(nullptr, sizeof(LocalInputShm), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return make_error(errno_text(errno));
  return static_cast<LocalInputShm*>(p);  // zero-filled when new: all fields 0
}

}  // namespace

std::string input_hook_shm_name(uint32_t pid) {
  return "/quelt-local-input-" + std::to_string(::geteuid()) + "-" + std::to_string(pid);
}

void input_hook_shm_unlink(uint32_t pid) { ::shm_unlink(input_hook_shm_name(pid).c_str()); }

Result<LocalInputShm*> input_hook_shm(uint32_t pid, bool create) {
  const std::string name = input_hook_shm_name(pid);
  if (!create) {
    UniqueFd fd(::shm_open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0));
    if (fd.get() < 0) {
      if (errno == ENOENT) return make_error("no host " + std::to_string(pid));
      return make_error(errno_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return make_error(errno_text(errno));
    if (st.st_uid != ::geteuid() || st.st_size != static_cast<off_t>(sizeof(LocalInputShm))) {
      return make_error("the shared block of host " + std::to_string(pid) + " isn't ours");
    }
    return map_block(fd.get());
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() >= 0) {
      if (::ftruncate(fd.get(), sizeof(LocalInputShm)) != 0) {
        const int e = errno;
        ::shm_unlink(name.c_str());
        return make_error(errno_text(e));
      }
      return map_block(fd.get());
    }
    if (errno != EEXIST) return make_error(errno_text(errno));
    // Left by an earlier process of ours with this number: replaced. Anyone
    // else's is refused, so nobody can hand us a block they control.
    UniqueFd old(::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
    struct stat st {};
    if (old.get() < 0 || ::fstat(old.get(), &st) != 0 || st.st_uid != ::geteuid()) {
      return make_error("another user holds " + name);
    }
    ::shm_unlink(name.c_str());
  }
  return make_error("couldn't make " + name);
}

struct LocalInputWatch::Helper {
  ChildProcess process;
};

LocalInputWatch::LocalInputWatch(uint32_t pid, LocalInputWatchOptions options)
    : pid_(pid), options_(std::move(options)) {}

LocalInputWatch::~LocalInputWatch() = default;

LocalInputShm* LocalInputWatch::shm() {
  std::lock_guard lock(mu_);
  return shm_;
}

void LocalInputWatch::stop_helper() {
  std::lock_guard lock(mu_);
  if (helper_) helper_->process.kill_and_wait();
}

bool LocalInputWatch::start() {
  std::lock_guard lock(mu_);
  if (shm_ == nullptr) {
    auto made = input_hook_shm(pid_, true);
    if (!made) {
      spdlog::warn("local input: no shared memory for the hook helper");
      return false;
    }
    shm_ = *made;
  }
  const uint64_t hooks = shm_->hooks.load();
  if (last_start_) {
    const bool ended = !helper_ || helper_->process.exited();
    if (!ended && hooks != 2) return hooks == 1;
    if (options_.now() - *last_start_ < options_.restart_spacing) return false;
  }

  const auto started_at = options_.now();
  last_start_ = started_at;
  shm_->hooks.store(0);
  std::string program = options_.program;
  if (program.empty()) {
    std::error_code ec;
    program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec || program.empty()) return false;
  }
  ProcessCommand c;
  c.program = program;
  c.args = {"--quelt-input-hook", std::to_string(pid_)};
  auto child = process_start(c, {ChildStdio::kNull, ChildStdio::kNull, ChildStdio::kNull});
  if (!child) {
    spdlog::warn("local input: couldn't start the hook helper: {}", log_escape(child.message()));
    return false;
  }
  helper_ = std::make_unique<Helper>(Helper{std::move(*child)});
  const auto deadline = std::chrono::steady_clock::now() + options_.wait;
  for (;;) {
    const uint64_t now_hooks = shm_->hooks.load();
    if (now_hooks == 1) return true;
    if (now_hooks == 2 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(options_.poll);
  }
  spdlog::warn("local input: the hook helper didn't set its hooks");
  return false;
}

namespace {

LocalInputWatch& host_watch() {
  static LocalInputWatch* watch = new LocalInputWatch(static_cast<uint32_t>(::getpid()));  // lives with the host
  static const bool cleanup = [] {
    // The block's name goes with the host; its helper removes it too when
    // the host is killed.
    std::atexit([] { input_hook_shm_unlink(static_cast<uint32_t>(::getpid())); });
    return true;
  }();
  (void)cleanup;
  return *watch;
}

}  // namespace

bool local_input_watch_start() { return host_watch().start(); }

std::optional<uint64_t> local_input_last_ms() {
  LocalInputShm* shm = host_watch().shm();
  if (shm == nullptr) return std::nullopt;
  const uint64_t v = shm->last_input_ms.load();
  if (v == 0) return std::nullopt;
  return v;
}

void local_input_block(bool on) {
  if (LocalInputShm* shm = host_watch().shm()) shm->block.exchange(on ? 1 : 0);
}

}  // namespace quelt
