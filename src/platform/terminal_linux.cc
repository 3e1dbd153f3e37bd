#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "base/unique_fd.h"

namespace quelt {

KeyDecode key_decode(std::string_view b, bool complete) {
  auto one = [](Key k, size_t used, char32_t ch = 0) { return KeyDecode{KeyPress{k, ch}, used}; };
  if (b.empty()) return {};
  const auto c = static_cast<unsigned char>(b[0]);
  if (c == 0x1b) {
    if (b.size() == 1) return complete ? one(Key::kEscape, 1) : KeyDecode{};
    if (b[1] == '[') {
      // CSI: parameters, then one final byte from @ to ~.
      for (size_t i = 2; i < b.size(); ++i) {
        const auto f = static_cast<unsigned char>(b[i]);
        if (f < 0x40 || f > 0x7e) continue;
        switch (f) {
          case 'A': return one(Key::kUp, i + 1);
          case 'B': return one(Key::kDown, i + 1);
          case 'C': return one(Key::kRight, i + 1);
          case 'D': return one(Key::kLeft, i + 1);
          default: return one(Key::kOther, i + 1);
        }
      }
      return complete ? one(Key::kOther, b.size()) : KeyDecode{};
    }
    if (b[1] == 'O') {
      if (b.size() < 3) return complete ? one(Key::kOther, b.size()) : KeyDecode{};
      switch (b[2]) {
        case 'A': return one(Key::kUp, 3);
        case 'B': return one(Key::kDown, 3);
        case 'C': return one(Key::kRight, 3);
        case 'D': return one(Key::kLeft, 3);
        default: return one(Key::kOther, 3);
      }
    }
    if (b[1] == 0x1b) return one(Key::kEscape, 1);
    return one(Key::kOther, 2);  // Alt and a key
  }
  switch (c) {
    case '\r':
    case '\n': return one(Key::kEnter, 1);
    case 0x7f:
    case 0x08: return one(Key::kBackspace, 1);
    case 0x03: return one(Key::kCtrlC, 1);
    case 0x0e: return one(Key::kCtrlN, 1);
    case 0x10: return one(Key::kCtrlP, 1);
    default: break;
  }
  if (c < 0x20) return one(Key::kOther, 1);
  size_t pos = 0;
  if (auto ch = text::utf8_next(b, pos)) return one(Key::kChar, pos, *ch);
  // A character cut short waits for the rest; broken bytes are one key each.
  const size_t want = c > 0xf4 || c < 0xc2 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
  if (!complete && b.size() < want) {
    bool continuation = true;
    for (size_t i = 1; i < b.size(); ++i) continuation = continuation && (b[i] & 0xc0) == 0x80;
    if (continuation) return {};
  }
  return one(Key::kOther, 1);
}

bool terminal_takes_colours() {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color && *no_color) return false;
  const char* term = std::getenv("TERM");
  return term && *term && std::string_view(term) != "dumb";
}

bool terminal_plain_marks() {
  if (const char* term = std::getenv("TERM"); term != nullptr && std::string_view(term) == "dumb") return true;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') continue;
    const std::string lower = text::ascii_lower(v);
    return lower.find("utf-8") == std::string::npos && lower.find("utf8") == std::string::npos;
  }
  return true;  // the C locale
}

namespace {

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

// What a signal handler needs to put the terminal back while keys are raw
// or the cursor is hidden; one prompt at a time uses the terminal.
struct SignalState {
  volatile sig_atomic_t raw = 0;
  volatile sig_atomic_t cursor_hidden = 0;
  int fd = -1;
  termios saved{};
  bool installed = false;
  struct sigaction old[3]{};
};
SignalState g_sig;
constexpr int kSignals[3] = {SIGTERM, SIGHUP, SIGINT};

void restore_on_signal(int sig) {
  if (g_sig.raw) {
    ::tcsetattr(g_sig.fd, TCSANOW, &g_sig.saved);
    g_sig.raw = 0;
  }
  if (g_sig.cursor_hidden) {
    (void)!::write(2, kShowCursor.data(), kShowCursor.size());
    g_sig.cursor_hidden = 0;
  }
  for (int i = 0; i < 3; ++i) {
    if (kSignals[i] == sig) ::sigaction(sig, &g_sig.old[i], nullptr);
  }
  ::raise(sig);
}

// The handlers stay while keys are raw or the cursor is hidden. A signal
// this process ignores (nohup) stays ignored: it ends nothing.
void signals_follow_state() {
  const bool want = g_sig.raw || g_sig.cursor_hidden;
  if (want == g_sig.installed) return;
  if (want) {
    struct sigaction sa {};
    sa.sa_handler = restore_on_signal;
    ::sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 3; ++i) {
      ::sigaction(kSignals[i], nullptr, &g_sig.old[i]);
      if (g_sig.old[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &sa, nullptr);
    }
  } else {
    for (int i = 0; i < 3; ++i) {
      if (g_sig.old[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &g_sig.old[i], nullptr);
    }
  }
  g_sig.installed = want;
}

class TtyTerminal final : public Terminal {
 public:
  ~TtyTerminal() override {
    keys_end();
    cursor_show();
  }

  bool connected() override { return ::isatty(2) == 1; }
  bool plain() override { return terminal_plain_marks(); }
  bool colours() override { return connected() && terminal_takes_colours(); }

  int width() override {
    winsize ws{};
    if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 79;
  }

  Result<void> write(std::string_view text) override {
    while (!text.empty()) {
      ssize_t n = ::write(2, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return make_error(std::string("can't write to the terminal: ") + std::strerror(errno));
      }
      text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Result<void> keys_begin() override {
    if (in_ >= 0) return {};
    int fd = 0;
    UniqueFd tty;
    if (::isatty(0) != 1) {
      tty.reset(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
      if (!tty.valid()) return make_error("not connected to a terminal (no keyboard to read)");
      fd = tty.get();
    }
    termios raw{};
    if (::tcgetattr(fd, &g_sig.saved) != 0) {
      return make_error(std::string("can't read the terminal's mode: ") + std::strerror(errno));
    }
    raw = g_sig.saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_sig.fd = fd;
    g_sig.raw = 1;
    signals_follow_state();
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
      const int err = errno;
      in_ = fd;
      tty_ = std::move(tty);
      keys_end();
      return make_error(std::string("can't set the terminal's mode: ") + std::strerror(err));
    }
    in_ = fd;
    tty_ = std::move(tty);
    return {};
  }

  Result<KeyPress> read_key() override {
    for (;;) {
      if (auto k = key_decode(pending_, false); k.used > 0) return take(k);
      if (!pending_.empty()) {
        // The start of an escape sequence: the rest comes at once or never.
        pollfd p{in_, POLLIN, 0};
        if (::poll(&p, 1, 50) == 0) return take(key_decode(pending_, true));
      }
      char buf[64];
      ssize_t n = ::read(in_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) return make_error(std::string(kKeyInterrupted));
        return make_error(std::string("can't read a key: ") + std::strerror(errno));
      }
      if (n == 0) return make_error("the terminal closed");
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

  void keys_end() override {
    if (in_ < 0) return;
    ::tcsetattr(in_, TCSANOW, &g_sig.saved);
    g_sig.raw = 0;
    signals_follow_state();
    tty_.reset();
    in_ = -1;
    // Typed ahead but not read: not kept after the prompt.
    std::fill(pending_.begin(), pending_.end(), '\0');
    pending_.clear();
  }

  Result<void> cursor_hide() override {
    if (!g_sig.cursor_hidden) {
      g_sig.cursor_hidden = 1;
      signals_follow_state();
    }
    return write(kHideCursor);
  }

  void cursor_show() override {
    if (!g_sig.cursor_hidden) return;
    (void)write(kShowCursor);
    g_sig.cursor_hidden = 0;
    signals_follow_state();
  }

 private:
  Result<KeyPress> take(const KeyDecode& k) {
    std::fill_n(pending_.begin(), k.used, '\0');
    pending_.erase(0, k.used);
    return k.press;
  }

  int in_ = -1;
  UniqueFd tty_;  // /dev/tty when standard input is no terminal
  std::string pending_;
};

}  // namespace

std::unique_ptr<Terminal> terminal_stderr() { return std::make_unique<TtyTerminal>(); }

}  // namespace quelt
