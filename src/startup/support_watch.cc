#include "startup/support_watch.h"

#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "base/process_thread.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "paths/paths.h"

namespace quelt {

namespace fs = std::filesystem;

std::optional<int> support_parent_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  int pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

bool support_temp_dir_owned(const fs::path& dir) {
  std::error_code ec;
  const fs::path temp = fs::weakly_canonical(fs::temp_directory_path(ec), ec);
  if (ec) return false;
  const fs::path folder = fs::weakly_canonical(dir, ec);
  if (ec || !fs::is_directory(fs::symlink_status(dir, ec))) return false;
  return folder.parent_path() == temp && folder.filename().string().starts_with("quelt-support-");
}

void support_watch_parent(bool support) {
  if (!support) return;
  const char* text = std::getenv("QUELT_SUPPORT_PARENT");
  if (text == nullptr || !text::utf8_valid(text)) return;
  auto pid = support_parent_pid(text);
  if (!pid || *pid <= 0) return;
  // Taken at once, so that a later process with the same id isn't taken
  // for the parent; without pidfds the id itself is asked every 2 s.
  const int opened = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
  const bool gone = opened < 0 && errno == ESRCH;
  auto fd = std::make_shared<UniqueFd>(opened);
  // It ends the process.
  thread_for_process_life("quelt-supwatch", [fd, gone, pid = *pid] {
    for (bool running = !gone; running;) {
      if (fd->valid()) {
        pollfd p{fd->get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, 2000);
        running = ready == 0 || (ready < 0 && errno == EINTR);
      } else {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        running = ::kill(pid, 0) == 0 || errno == EPERM;
      }
    }
    if (gone) std::this_thread::sleep_for(std::chrono::seconds(2));
    spdlog::info("support: quelt support ended; stopping");
    spdlog::default_logger()->flush();
    const fs::path dir = config_dir();
    std::error_code ec;
    if (support_temp_dir_owned(dir)) fs::remove_all(dir, ec);
    std::_Exit(0);
  });
}

}  // namespace quelt
