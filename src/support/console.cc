#include "support/console.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "base/text.h"
#include "base/unique_fd.h"
#include "ipc/client.h"
#include "json/declare.h"
#include "messages/pipe.h"

namespace quelt::support {

namespace {

// The one line `--json` prints once the session is ready.
// clang-format off
struct SessionJson { std::optional<std::string> code; std::optional<std::string> code_error; std::string url;
                     uint64_t http_port = 0; std::string dir; };
QUELT_JSON_RECORD(SessionJson, QUELT_F(code), QUELT_F(code_error), QUELT_F(url), QUELT_F(http_port), QUELT_F(dir));
// clang-format on

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kTick{500};

void out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGHUP, SIGTERM}) sigaddset(&set, s);
  return set;
}

struct Console {
  SupportSession& session;
  bool json;
  std::optional<uint64_t> asking;
  std::vector<std::string> last_viewers;
};

// False when the host is gone and the session is to stop.
bool tick(Console& c) {
  SupportPeers peers = support_pending_viewers();
  if (c.json) return true;
  if (!peers.host_known) {
    std::fputs("\nQuelt stopped unexpectedly. Run quelt support again.\n", stderr);
    return false;
  }
  if (!c.asking && !peers.pending.empty()) {
    out("\n" + peers.pending.front().second + " wants to see and control this computer. Allow? [y/n]\n");
    c.asking = peers.pending.front().first;
  }
  if (peers.viewers != c.last_viewers) {
    if (peers.viewers.empty() && !c.last_viewers.empty())
      out("Your helper left. Press Ctrl+C to stop sharing, or wait for them to come back.\n");
    for (const auto& v : peers.viewers) {
      if (std::find(c.last_viewers.begin(), c.last_viewers.end(), v) == c.last_viewers.end())
        out("Connected: " + v + ". Press Ctrl+C to end the session.\n");
    }
    c.last_viewers = std::move(peers.viewers);
  }
  return true;
}

Result<void> line(Console& c, std::string_view typed) {
  if (c.asking) {
    const bool allow = !typed.empty() && typed.front() == 'y';
    (void)ipc::ipc_request(messages::pipe::Decide{*c.asking, allow});
    out(allow ? "Allowed.\n" : "Turned away.\n");
    c.asking.reset();
  } else if (typed == "n" || typed == "new") {
    if (auto renewed = support_renew_code(c.session); !renewed) return renewed;
    support_print_instructions(c.session);
  }
  return {};
}

}  // namespace

void support_block_stop_signals() {
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void support_print_instructions(const SupportSession& s) {
  if (s.code) {
    out("\n  Your code:  " + *s.code + "\n\n");
    out("Read it to the person helping you. They enter it at " + s.base + "/help.\n");
    out("Or send them this link: " + s.url + "\n");
  } else {
    out("\nSend this link to the person helping you:\n\n  " + s.url + "\n\n");
  }
  out("Waiting for your helper\u2026 (you'll be asked before they can see anything; Ctrl+C stops sharing)\n");
}

Result<void> support_cli_session(SupportSession session, bool json) {
  if (json) {
    out(quelt::json::to_json(
            SessionJson{session.code, session.error, session.url, session.http_port, session.dir.string()}) +
        "\n");
  } else {
    support_print_instructions(session);
  }
  const sigset_t set = stop_signals();
  UniqueFd signals(::signalfd(-1, &set, SFD_CLOEXEC));
  Console c{session, json, std::nullopt, {}};
  bool reading = !json;
  std::string pending;
  auto next = Clock::now();
  for (;;) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
    pollfd fds[2] = {{signals.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int ready = ::poll(fds, reading ? 2 : 1, static_cast<int>(std::max<int64_t>(0, wait.count())));
    if (ready > 0 && (fds[0].revents & POLLIN)) break;
    if (ready > 0 && reading && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[512];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        reading = false;
      } else {
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
          const std::string typed = text::ascii_lower(text::trim(std::string_view(pending).substr(0, nl)));
          pending.erase(0, nl + 1);
          if (auto done = line(c, typed); !done) return done;
        }
      }
    }
    if (Clock::now() >= next) {
      if (!tick(c)) break;
      next = Clock::now() + kTick;
    }
  }
  out("\nStopping. Nothing from this session stays on this computer.\n");
  support_session_end(session);
  return {};
}

}  // namespace quelt::support
