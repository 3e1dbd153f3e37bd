#include "terminal/output_reader.h"

#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "base/base64.h"

namespace quelt::terminal {

namespace {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

// A first read after waiting this short is typing's echo, not a flood.
constexpr size_t kLoneRead = 512;

class OutputReader : public std::enable_shared_from_this<OutputReader> {
 public:
  OutputReader(const asio::any_io_executor& executor, UniqueFd master, UniqueFd wake_read,
               std::shared_ptr<ShellProcess> process, TermSink sink, uint64_t shell)
      : strand_(asio::make_strand(executor)),
        master_(strand_, master.release()),
        wake_(strand_, wake_read.release()),
        process_(std::move(process)),
        sink_(std::move(sink)),
        shell_(shell),
        buf_(messages::kTermOutputMaxBytes, '\0') {}

  void start() {
    asio::post(strand_, [self = shared_from_this()] {
      self->wake_.async_wait(Descriptor::wait_read, [self](boost::system::error_code ec) {
        if (ec != asio::error::operation_aborted) self->closed();
      });
      self->take(false);
    });
  }

 private:
  struct Piece {
    size_t size = 0;
    bool ended = false;  // nothing holds the terminal's other side any more
  };

  // The terminal hands output on in small pieces: what is already there
  // goes in one message, so a flood costs fewer messages. A short read that
  // ended a wait goes out at once: asking for more would wait on the
  // terminal's pending output first.
  Piece read_piece(bool woken) {
    Piece piece;
    while (piece.size < buf_.size()) {
      ssize_t n = ::read(master_.native_handle(), buf_.data() + piece.size, buf_.size() - piece.size);
      if (n > 0) {
        piece.size += static_cast<size_t>(n);
        if (woken && piece.size < kLoneRead) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // EIO: the shell and all it started have let go of the terminal.
      piece.ended = !(n < 0 && errno == EAGAIN);
      break;
    }
    return piece;
  }

  // One piece, then the next turn: a flood shares the runtime with the rest.
  void take(bool woken) {
    if (done_ || !master_.is_open()) return;
    const Piece piece = read_piece(woken);
    if (piece.size > 0) {
      messages::term::Output out{base64::encode(std::string_view(buf_.data(), piece.size)), shell_};
      if (!sink_(messages::ServerMsg(messages::ServerTerm(std::move(out))))) {
        stop();
        return;
      }
    }
    if (piece.ended) {
      boost::system::error_code ignored;
      master_.close(ignored);
      if (draining_) finish();  // else the terminal's close ends it
      return;
    }
    if (piece.size > 0) {
      asio::post(strand_, [self = shared_from_this()] { self->take(false); });
      return;
    }
    if (draining_) {
      finish();
      return;
    }
    master_.async_wait(Descriptor::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->take(true);
    });
  }

  // The terminal was closed: what it still has goes out, then the end.
  void closed() {
    if (done_) return;
    draining_ = true;
    if (!master_.is_open()) {
      finish();
      return;
    }
    master_.cancel();
    take(false);
  }

  // The end goes out once the terminal is closed, so input after it fails.
  void finish() {
    stop();
    process_->when_ended([sink = std::move(sink_), shell = shell_](std::optional<int32_t> code) {
      sink(messages::ServerMsg(messages::ServerTerm(messages::term::Exit{code, shell})));
    });
  }

  void stop() {
    done_ = true;
    boost::system::error_code ignored;
    master_.close(ignored);
    wake_.close(ignored);
  }

  asio::strand<asio::any_io_executor> strand_;
  Descriptor master_;
  Descriptor wake_;
  std::shared_ptr<ShellProcess> process_;
  TermSink sink_;
  const uint64_t shell_;
  std::string buf_;
  bool draining_ = false;
  bool done_ = false;
};

}  // namespace

void start_output_reader(const asio::any_io_executor& executor, UniqueFd master, UniqueFd wake_read,
                         std::shared_ptr<ShellProcess> process, TermSink sink, uint64_t shell) {
  std::make_shared<OutputReader>(executor, std::move(master), std::move(wake_read), std::move(process), std::move(sink),
                                 shell)
      ->start();
}

}  // namespace quelt::terminal
