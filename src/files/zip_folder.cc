#include "files/zip_folder.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "base/job_worker.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "files/home_path.h"

namespace fs = std::filesystem;

namespace quelt::files {

namespace {

constexpr uint64_t kLargeFrom = 0xFFFFFFFFull;

std::string valid_text(std::string_view name) { return text::utf8_lossy(name); }

Result<void> copy_file(int fd, ZipWriter& zip) {
  std::array<char, 8192> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(std::error_code(errno, std::generic_category()).message());
    if (n == 0) return {};
    if (auto w = zip.write(std::string_view(buf.data(), static_cast<size_t>(n))); !w) return w;
  }
}

// Deflate can grow incompressible data a little; such a file needs ZIP64
// sizes before its plain size reaches 4 GiB.
bool needs_large(uint64_t size, bool stored) {
  if (size >= kLargeFrom) return true;
  return !stored && size + size / 1000 + 65536 >= kLargeFrom;
}

}  // namespace

std::string zip_download_name(const fs::path& folder) {
  fs::path p = folder;
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  std::string name = valid_text(p.filename().string());
  if (name.empty() || name == "/") name = "folder";
  return name + ".zip";
}

bool zip_stored_name(std::string_view name) {
  if (name == "..") return false;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  if (!text::utf8_valid(ext)) return false;
  static const std::array<std::string_view, 39> kStored = {
      "zip",  "gz",  "tgz",  "bz2", "xz",  "zst",  "7z",   "rar",  "br",    "jar", "whl",  "apk",  "dmg",
      "iso",  "jpg", "jpeg", "png", "gif", "webp", "avif", "heic", "mp3",   "m4a", "aac",  "ogg",  "opus",
      "flac", "mp4", "m4v",  "mov", "mkv", "webm", "avi",  "woff", "woff2", "pdf", "docx", "xlsx", "pptx"};
  std::string lower = text::ascii_lower(ext);
  return std::find(kStored.begin(), kStored.end(), lower) != kStored.end();
}

Result<void> zip_folder(const fs::path& root, const fs::path& folder, std::string top, ByteSink& writer) {
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return make_error(ec.message());
  if (!path_inside_root(canonical_root, folder)) return make_error("outside the home folder");
  // A folder called ".zip" leaves no top name; it is zipped as "folder".
  if (top.empty()) top = "folder";

  ZipWriter zip(writer);
  std::vector<std::pair<fs::path, std::string>> stack;
  stack.emplace_back(folder, top);
  while (!stack.empty()) {
    auto [path, prefix] = std::move(stack.back());
    stack.pop_back();
    if (auto r = zip.add_folder(prefix + "/"); !r) return r;

    std::vector<std::string> names;
    {
      fs::directory_iterator it(path, ec);
      if (ec) continue;
      for (; it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());

    std::vector<std::pair<fs::path, std::string>> subfolders;
    for (const auto& raw : names) {
      fs::path child = path / raw;
      struct stat st {};
      if (::lstat(child.c_str(), &st) != 0) continue;
      if (S_ISLNK(st.st_mode)) continue;
      std::string name = valid_text(raw);
      std::string entry = prefix + "/" + name;
      if (S_ISDIR(st.st_mode)) {
        if (path_inside_root(canonical_root, child)) subfolders.emplace_back(child, entry);
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;  // sockets, pipes and devices would block or never end
      if (!path_inside_root(canonical_root, child)) continue;
      UniqueFd fd(::open(child.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      if (fd.get() < 0) continue;
      ZipEntryOptions options;
      bool stored = zip_stored_name(name);
      options.method = stored ? ZipMethod::kStored : ZipMethod::kDeflate;
      options.time = dos_time_from_unix(st.st_mtime);
      options.unix_mode = 0100644;
      options.large = needs_large(static_cast<uint64_t>(st.st_size), stored);
      if (auto r = zip.begin_file(entry, options); !r) return r;
      if (auto r = copy_file(fd.get(), zip); !r) return r;
      if (auto r = zip.end_file(); !r) return r;
    }
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) stack.push_back(std::move(*it));
  }
  if (auto r = zip.finish(); !r) return r;
  return writer.flush();
}

void zip_download_task(const fs::path& root, const fs::path& folder, ChunkSender sender,
                       const std::function<void(const Result<void>&)>& on_end) {
  std::string top = zip_download_name(folder);
  while (top.size() >= 4 && top.compare(top.size() - 4, 4, ".zip") == 0) top.resize(top.size() - 4);
  Result<void> outcome;
  {
    ChunkChannelWriter writer{ChunkSender(sender)};
    outcome = zip_folder(root, folder, top, writer);
  }
  if (!outcome) {
    spdlog::warn("zipping {}: {}", folder.string(), outcome.message());
    (void)sender.send(make_error(outcome.message()));
  }
  if (on_end) on_end(outcome);
}

std::shared_ptr<web::BodyStream> zip_download_start(fs::path root, fs::path folder,
                                                    std::function<void(const Result<void>&)> on_end) {
  auto channel = std::make_shared<ChunkChannel>(kChannelItems);
  auto body = zip_body_stream(channel);
  // Each zip holds its thread for as long as its reader takes; a few at
  // once, a few more waiting, and past them the download fails at once.
  // Never destroyed, so an exit never waits for a download.
  static JobWorker* zips = new JobWorker("quelt-zip", 4, 4);
  const bool posted = zips->post([root, folder, sender = ChunkSender(channel), on_end]() {
    zip_download_task(root, folder, ChunkSender(sender), on_end);
  });
  if (!posted) {
    const Result<void> failed = make_error(std::string("can't start the zip: too many downloads at once"));
    spdlog::warn("zipping {}: {}", folder.string(), failed.message());
    (void)ChunkSender(channel).send(failed.error());
    if (on_end) on_end(failed);
  }
  return body;
}

}  // namespace quelt::files
