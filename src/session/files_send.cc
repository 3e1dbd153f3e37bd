#include "session/files_send.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <memory>

#include "base/atomic_file.h"
#include "base/context.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "files/browse.h"
#include "files/home_path.h"
#include "files/zip_folder.h"
#include "json/record.h"
#include "paths/paths.h"
#include "platform/process.h"
#include "session/blocking.h"
#include "testmode/switch.h"

namespace fs = std::filesystem;

namespace quelt::session {

namespace asio = boost::asio;

namespace {

using Piece = web::BodyStream::Piece;

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

struct Opened {
  std::shared_ptr<UniqueFd> file;
  uint64_t size = 0;
};

// Opens for reading; with `root`, the file reached (its links followed)
// must lie inside it.
Result<Opened> open_for_sending(const fs::path& path, const std::optional<fs::path>& root) {
  // Not waiting on open: a pipe in the home folder would hold a worker for good.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return make_error("can't open " + path.string() + ": " + sys_text(errno));
  Opened o{std::make_shared<UniqueFd>(fd), 0};
  if (root) {
    std::error_code ec;
    fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || !files::path_inside_root(*root, real)) return make_error("that's outside your home folder");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return make_error("can't open " + path.string() + ": " + sys_text(errno));
  if (S_ISDIR(st.st_mode)) return make_error("can't open " + path.string() + ": " + sys_text(EISDIR));
  // A pipe or device has no length to promise and may never end.
  if (!S_ISREG(st.st_mode)) return make_error("can't send " + path.string() + ": it isn't a regular file");
  o.size = static_cast<uint64_t>(st.st_size);
  return o;
}

Result<std::string> read_piece(const UniqueFd& f) {
  std::string buf(kSendReadBytes, '\0');
  ssize_t n;
  do {
    n = ::read(f.get(), buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return make_error(sys_text(errno));
  buf.resize(static_cast<size_t>(n));
  return buf;
}

wt::Task<Result<void>> send_open_file(wt::Session conn, const fs::path& path, Opened opened) {
  std::string name = path.filename().string();
  if (name.empty()) co_return make_error("no file name");
  messages::FileHeader header;
  header.name = name;
  header.size = opened.size;
  auto open_job = file_stream_open(conn, header);
  auto stream = co_await std::move(open_job);
  if (!stream) co_return stream.error();
  uint64_t sent = 0;
  for (;;) {
    auto read_job = run_blocking([f = opened.file] { return read_piece(*f); });
    auto piece = co_await std::move(read_job);
    if (!piece) co_return make_error("background task failed");
    if (!*piece) co_return make_error("can't read " + path.string() + ": " + piece->message());
    const std::string& bytes = **piece;
    if (bytes.empty()) break;
    auto wrote = co_await stream->write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!wrote) co_return wrote.error();
    sent += bytes.size();
  }
  if (auto fin = co_await stream->finish(); !fin) co_return fin.error();
  spdlog::info("sent file {} ({} bytes)", log_escape(path.string()), sent);
  co_return Result<void>();
}

// The next piece of a streamed body, handed over on the awaiting task's
// executor. A plain function: no coroutine frame of its own.
wt::Task<std::optional<Piece>> next_piece(std::shared_ptr<web::BodyStream> body) {
  auto start = [body](auto handler) {
    auto h = std::make_shared<decltype(handler)>(std::move(handler));
    body->next([h](Piece p) {
      auto ex = asio::get_associated_executor(*h);
      asio::post(ex, [h, p = std::move(p)]() mutable { std::move (*h)(std::optional<Piece>(std::move(p))); });
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<Piece>)>(std::move(start),
                                                                                          asio::use_awaitable);
}

wt::Task<Result<void>> send_folder(wt::Session conn, fs::path root, fs::path folder) {
  messages::FileHeader header;
  header.name = files::zip_download_name(folder);
  header.size = 0;
  header.streamed = true;
  auto open_job = file_stream_open(conn, header);
  auto stream = co_await std::move(open_job);
  if (!stream) co_return stream.error();
  // Dropping the body tells the zip thread to stop.
  std::shared_ptr<web::BodyStream> body = files::zip_download_start(root, folder);
  uint64_t sent = 0;
  for (;;) {
    auto next_job = next_piece(body);
    auto piece = co_await std::move(next_job);
    Result<void> failed;
    if (!piece || !*piece) {
      failed = make_error(piece ? piece->message() : "zip task ended");
    } else if (!**piece) {
      break;  // the end of the archive
    } else {
      const std::string& bytes = ***piece;
      auto wrote = co_await stream->write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
      if (wrote) {
        sent += bytes.size();
        continue;
      }
      failed = wrote.error();
    }
    stream->reset(1);
    co_return failed;
  }
  if (auto fin = co_await stream->finish(); !fin) {
    stream->reset(1);
    co_return fin.error();
  }
  spdlog::info("sent folder {} as a zip ({} bytes)", log_escape(folder.string()), sent);
  co_return Result<void>();
}

struct Resolved {
  fs::path root;  // canonical
  fs::path target;
  bool folder = false;
};

Result<Resolved> resolve(const std::string& path) {
  fs::path root = files::files_root();
  auto target = files::home_path_check(root, path);
  if (!target) return target.error();
  std::error_code ec;
  Resolved r{fs::canonical(root, ec), *target, false};
  if (ec) return with_context(failure_of(ec), "the home folder isn't there").error();
  r.folder = fs::is_directory(r.target, ec);
  return r;
}

wt::Task<void> serve_task(wt::Session conn, ToViewerSender to_viewer, std::string path) {
  auto resolve_job = run_blocking([path] { return resolve(path); });
  auto resolved = co_await std::move(resolve_job);
  Result<void> outcome;
  if (!resolved) {
    outcome = make_error("background task failed");
  } else if (!*resolved) {
    outcome = resolved->error();
  } else if ((*resolved)->folder) {
    auto send_job = send_folder(conn, (*resolved)->root, (*resolved)->target);
    outcome = co_await std::move(send_job);
  } else {
    auto open_job = run_blocking([r = **resolved] { return open_for_sending(r.target, r.root); });
    auto opened = co_await std::move(open_job);
    if (!opened) {
      outcome = make_error("background task failed");
    } else if (!*opened) {
      outcome = opened->error();
    } else {
      auto send_job = send_open_file(conn, (*resolved)->target, **opened);
      outcome = co_await std::move(send_job);
    }
  }
  if (!outcome) (void)to_viewer.send(messages::server::Error{outcome.message()});
}

// The chosen paths; an error when no dialog could be shown.
Result<std::vector<std::string>> pick_paths() {
  if (test_mode_enabled()) {
    fs::path p = testmode_pick_path();
    (void)write_file_atomic(p, kTestPickText);
    return std::vector<std::string>{p.string()};
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return make_error("there is no desktop to show a file dialog on");
  ProcessCommand cmd;
  cmd.program = "zenity";
  cmd.args = {"--file-selection", "--multiple", "--separator=\n", std::string("--title=") + kPickTitle};
  auto out = process_run(cmd);
  if (!out) return out.error();
  return files::picked_paths_from_output(out->out);
}

wt::Task<void> picker_task(wt::Session conn, ToViewerSender to_viewer) {
  auto pick_job = run_blocking([] { return pick_paths(); });
  auto picked = co_await std::move(pick_job);
  if (!picked || !*picked) {
    std::string why = picked ? picked->message() : "background task failed";
    (void)to_viewer.send(messages::server::Error{"pick files: " + why});
    co_return;
  }
  for (const std::string& p : **picked) {
    auto send_job = file_send_to_viewer(conn, fs::path(p));
    Result<void> sent = co_await std::move(send_job);
    if (!sent) (void)to_viewer.send(messages::server::Error{"send " + p + ": " + sent.message()});
  }
}

}  // namespace

std::vector<uint8_t> file_stream_head(const messages::FileHeader& header) {
  return messages::stream_head(messages::StreamKind::kFile, json::to_json(header));
}

wt::Task<Result<wt::SendStream>> file_stream_open(wt::Session conn, messages::FileHeader header) {
  auto stream = co_await conn.open_uni();
  if (!stream) co_return stream.error();
  const std::vector<uint8_t> head = file_stream_head(header);
  if (auto wrote = co_await stream->write(head); !wrote) co_return wrote.error();
  co_return std::move(*stream);
}

wt::Task<Result<void>> file_send_to_viewer(wt::Session conn, fs::path path) {
  auto open_job = run_blocking([path] { return open_for_sending(path, std::nullopt); });
  auto opened = co_await std::move(open_job);
  if (!opened) co_return make_error("background task failed");
  if (!*opened) co_return opened->error();
  auto send_job = send_open_file(std::move(conn), path, **opened);
  co_return co_await std::move(send_job);
}

wt::Task<void> files_serve(SessionShared& shared, std::string path) {
  return serve_task(shared.conn, shared.to_viewer, std::move(path));
}

wt::Task<void> file_picker(SessionShared& shared) { return picker_task(shared.conn, shared.to_viewer); }

fs::path testmode_pick_path() {
  // In the host's own folder, which goes with the test that made it; the
  // temporary folder only when there is no absolute one.
  const fs::path config = config_dir();
  const fs::path dir = config.is_absolute() ? config : fs::temp_directory_path();
  return dir / ("quelt-test-pick-" + std::to_string(::getpid()) + ".txt");
}

}  // namespace quelt::session
