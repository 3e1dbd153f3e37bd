#include "chats/child.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

namespace quelt::chats {

namespace asio = boost::asio;

AsyncChild::AsyncChild(asio::any_io_executor ex, pid_t pid) : ex_(std::move(ex)), pid_(pid) {}

AsyncChild::~AsyncChild() {
  if (!reaped_) {
    // Nobody waited: the group goes now, and the leader is reaped once it ends.
    kill_group();
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

Result<std::shared_ptr<AsyncChild>> AsyncChild::start(asio::any_io_executor ex, const ProcessCommand& command,
                                                      ChildStdioSet stdio) {
  auto started = process_start(command, stdio);
  if (!started) return started.error();
  ChildProcess& p = *started;
  std::shared_ptr<AsyncChild> child(new AsyncChild(ex, p.release()));
  auto wrap = [&](UniqueFd& fd) -> std::optional<Stream> {
    if (fd.get() < 0) return std::nullopt;
    return Stream(ex, fd.release());
  };
  if (p.in().get() >= 0) child->in_.emplace(ex, boost::asio::local::stream_protocol(), p.in().release());
  child->out_ = wrap(p.out());
  child->err_ = wrap(p.err());
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child->pid_, 0));
  if (pidfd >= 0) child->pidfd_.emplace(ex, pidfd);
  return child;
}

std::optional<AsyncChild::InStream> AsyncChild::take_in() { return std::exchange(in_, std::nullopt); }
std::optional<AsyncChild::Stream> AsyncChild::take_out() { return std::exchange(out_, std::nullopt); }
std::optional<AsyncChild::Stream> AsyncChild::take_err() { return std::exchange(err_, std::nullopt); }

asio::awaitable<std::optional<int>> AsyncChild::wait() {
  auto self = shared_from_this();
  if (pidfd_) {
    boost::system::error_code ec;
    co_await pidfd_->async_wait(Stream::wait_read, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    // Without process descriptors: look again every 50 ms.
    asio::steady_timer timer(ex_);
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) break;
      timer.expires_after(std::chrono::milliseconds(50));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  if (r != pid_) co_return std::nullopt;
  if (WIFEXITED(status)) co_return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) co_return 128 + WTERMSIG(status);
  co_return std::nullopt;
}

void AsyncChild::end_group(std::chrono::milliseconds grace) {
  if (!process_group_signal(pid_, SIGTERM)) return;
  auto timer = std::make_shared<asio::steady_timer>(ex_, grace);
  timer->async_wait([timer, pgid = pid_](boost::system::error_code) { process_group_signal(pgid, SIGKILL); });
}

void AsyncChild::kill_group() { process_group_signal(pid_, SIGKILL); }

}  // namespace quelt::chats
