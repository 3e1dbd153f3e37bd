#include "web/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/percent.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace quelt::web {
namespace {

constexpr size_t kPiece = 65536;

class FileBody : public BodyStream {
 public:
  FileBody(UniqueFd fd, uint64_t size) : fd_(std::move(fd)) { length = size; }
  void next(std::function<void(Piece)> done) override {
    std::string buf(kPiece, '\0');
    for (;;) {
      ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        done(make_error(std::string("reading the file: ") + std::strerror(errno)));
        return;
      }
      if (n == 0) {
        done(std::optional<std::string>());
        return;
      }
      buf.resize(static_cast<size_t>(n));
      done(std::optional<std::string>(std::move(buf)));
      return;
    }
  }

 private:
  UniqueFd fd_;
};

std::string_view content_type_for(const std::filesystem::path& p) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".map", "application/json"},
      {".mp4", "video/mp4"},
      {".mp3", "audio/mpeg"},
  };
  std::string ext = text::ascii_lower(p.extension().string());
  for (auto [e, t] : kTypes) {
    if (e == ext) return t;
  }
  return "application/octet-stream";
}

Response not_found() {
  Response r;
  r.status = 404;
  return r;
}

std::optional<std::string> resolved(const std::filesystem::path& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

// Whether the open file's resolved path is `root` or below it.
bool lies_inside(int fd, const std::string& root) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  std::string_view path(buf, static_cast<size_t>(n));
  if (path == root) return true;
  if (root == "/") return path.starts_with("/");
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

// A folder named without its final slash: the same path with one. Leading
// slashes are folded into one, so the Location can't read as "//host/...".
Response folder_redirect(const Request& req) {
  std::string_view path = req.path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  Response r;
  r.status = 307;
  r.set_header("Location", "/" + std::string(path) + "/" + (req.query.empty() ? "" : "?" + req.query));
  return r;
}

}  // namespace

std::shared_ptr<BodyStream> file_body(UniqueFd fd, uint64_t size) {
  return std::make_shared<FileBody>(std::move(fd), size);
}

Handler static_files(std::filesystem::path dir) {
  return sync_handler([dir = std::move(dir)](const Request& req) -> Response {
    if (req.method != "GET" && req.method != "HEAD") {
      Response r;
      r.status = 405;
      r.headers.push_back({"Allow", "GET,HEAD"});
      return r;
    }
    auto decoded = text::percent_decode(req.path);
    if (!decoded || decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) {
      return not_found();
    }
    // Only plain names below the folder: no "..", no ".", no empty pieces inside.
    std::filesystem::path rel;
    std::string_view rest = *decoded;
    while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    size_t start = 0;
    while (start <= rest.size()) {
      size_t slash = rest.find('/', start);
      std::string_view seg =
          rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (seg == ".." || seg == ".") return not_found();
      if (!seg.empty()) rel /= std::string(seg);
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    // Links are followed, but only to files inside the folder itself: the
    // opened file's own path decides, so a link swapped in between can't
    // lead out either.
    auto root = resolved(dir);
    if (!root) return not_found();
    std::filesystem::path full = dir / rel;
    struct stat st {};
    // Nothing but files and folders is opened (a device or a FIFO may act on open).
    if (::stat(full.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return not_found();
    UniqueFd fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !lies_inside(fd.get(), *root)) return not_found();
    if (S_ISDIR(st.st_mode)) {
      if (!req.path.ends_with("/")) return folder_redirect(req);
      full /= "index.html";
      fd = UniqueFd(::openat(fd.get(), "index.html", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
      if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !lies_inside(fd.get(), *root)) return not_found();
    }
    if (!S_ISREG(st.st_mode)) return not_found();
    Response r;
    r.headers.push_back({"Content-Type", std::string(content_type_for(full))});
    r.stream = file_body(std::move(fd), static_cast<uint64_t>(st.st_size));
    return r;
  });
}

}  // namespace quelt::web
