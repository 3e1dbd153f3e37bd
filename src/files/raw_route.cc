#include "files/raw_route.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>

#include "base/percent.h"
#include "base/unique_fd.h"
#include "files/home_path.h"
#include "files/tickets.h"
#include "files/zip_folder.h"
#include "messages/query.h"
#include "web/body.h"

namespace fs = std::filesystem;

namespace quelt::files {

namespace {

namespace asio = boost::asio;

constexpr size_t kReadBytes = 262144;

// Each piece is read by a thread of the pool when the server asks for it.
class FileBody : public web::BodyStream {
 public:
  FileBody(UniqueFd fd, asio::any_io_executor pool)
      : file_(std::make_shared<UniqueFd>(std::move(fd))), pool_(std::move(pool)) {}
  void next(std::function<void(Piece)> done) override {
    asio::post(pool_, [file = file_, done = std::move(done)] {
      std::string buf(kReadBytes, '\0');
      ssize_t n;
      do {
        n = ::read(file->get(), buf.data(), buf.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) return done(make_error(std::error_code(errno, std::generic_category()).message()));
      if (n == 0) return done(std::optional<std::string>());
      buf.resize(static_cast<size_t>(n));
      done(std::optional<std::string>(std::move(buf)));
    });
  }

 private:
  std::shared_ptr<UniqueFd> file_;
  asio::any_io_executor pool_;
};

web::Response empty_answer(int status) {
  web::Response r;
  r.status = status;
  return r;
}

// On a thread of the pool: the checks that touch the disk, then the answer.
void answer(const messages::query::FilesRaw& q, asio::any_io_executor pool, web::Reply reply) {
  fs::path root = files_root();
  auto target = home_path_check(root, q.path);
  if (!target) return reply(empty_answer(404));
  struct stat st {};
  if (::stat(target->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    web::Response r;
    r.headers.push_back({"Content-Type", "application/zip"});
    r.headers.push_back({"Content-Disposition", attachment_disposition(zip_download_name(*target))});
    r.stream = zip_download_start(root, *target);
    return reply(std::move(r));
  }
  // The checked path has no links; one swapped in since then is not followed.
  UniqueFd fd(::open(target->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return reply(empty_answer(404));
  struct stat fst {};
  bool known = ::fstat(fd.get(), &fst) == 0;
  uint64_t length = known ? static_cast<uint64_t>(fst.st_size) : 0;
  if (known && !S_ISREG(fst.st_mode)) {
    // A pipe or device has no length to promise and may never end.
    return reply(empty_answer(404));
  }
  web::Response r;
  r.headers.push_back({"Content-Type", "application/octet-stream"});
  r.headers.push_back({"Content-Length", std::to_string(length)});
  r.headers.push_back({"Content-Disposition", attachment_disposition(target->filename().string())});
  r.stream = file_body_stream(std::move(fd), std::move(pool));
  r.stream->length = length;
  reply(std::move(r));
}

}  // namespace

std::shared_ptr<web::BodyStream> file_body_stream(UniqueFd fd, boost::asio::any_io_executor pool) {
  return std::make_shared<FileBody>(std::move(fd), std::move(pool));
}

std::string attachment_disposition(std::string_view name) {
  return "attachment; filename*=UTF-8''" + text::percent_encode_path(name);
}

web::Handler browse_raw_handler(boost::asio::any_io_executor pool) {
  return web::with_query<messages::query::FilesRaw>(
      [pool](web::Request, messages::query::FilesRaw q, web::Reply reply) {
        if (!browse_ticket_valid(q.t)) {
          // A wrong guess costs the guesser time, and the host nothing but a timer.
          auto timer = std::make_shared<asio::steady_timer>(pool, kBadTicketWait);
          timer->async_wait(
              [timer, reply = std::move(reply)](const boost::system::error_code&) { reply(empty_answer(403)); });
          return;
        }
        asio::post(pool, [q = std::move(q), pool, reply = std::move(reply)]() mutable {
          // Nothing may leave a thread of the pool; an answer never given is a 500.
          try {
            answer(q, pool, std::move(reply));
          } catch (const std::exception& e) {
            spdlog::warn("GET /files/raw: {}", e.what());
          }
        });
      });
}

}  // namespace quelt::files
