#include "session/file_upload.h"

#include <spdlog/spdlog.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "files/home_path.h"
#include "files/upload_file.h"
#include "json/record.h"
#include "session/blocking.h"
#include "startup/helpers.h"

namespace fs = std::filesystem;

namespace quelt::session {

namespace {

constexpr const char* kJobFailed = "background task failed";

// The target folder and the bound it must stay in, then the upload folder
// with its temporary file; blocking. "dir" has been checked against the owner flag.
Result<std::shared_ptr<files::UploadFile>> open_upload(const messages::FileHeader& header) {
  fs::path target, bound;
  bool create = false;
  std::error_code ec;
  if (!header.dir) {
    target = default_downloads_dir();
    fs::create_directories(target, ec);
    bound = fs::canonical(target, ec);
    if (ec) return make_error(files::with_cause("the downloads folder isn't there", ec));
    create = true;
  } else {
    const fs::path root = files::files_root();
    auto checked = files::home_path_check(root, *header.dir);
    if (!checked) return checked.error();
    target = *checked;
    bound = fs::canonical(root, ec);
    if (ec) return make_error(files::with_cause("the home folder isn't there", ec));
  }
  files::UploadName split = files::split_path_components(header.name);
  auto file = files::UploadFile::open(target, create, bound, split.folders);
  if (!file) return file.error();
  auto shared = std::make_shared<files::UploadFile>(std::move(*file));
  // Refused at once when the announced size would fill the disk.
  if (auto room = shared->check_space(header.size); !room) return room.error();
  if (auto temp = shared->create_temp(split.name); !temp) return temp.error();
  return shared;
}

template <class F>
wt::Task<Result<void>> on_pool(F fn) {
  auto job = run_blocking(std::move(fn));
  auto r = co_await std::move(job);
  if (!r) co_return make_error(kJobFailed);
  co_return std::move(*r);
}

}  // namespace

Result<messages::FileHeader> file_header_from_json(std::span<const uint8_t> bytes) {
  return json::from_json<messages::FileHeader>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

wt::Task<Result<void>> file_upload(wt::RecvStream& stream, std::shared_ptr<SessionShared> shared, bool owner) {
  auto len_bytes = co_await stream.read_exact(4);
  if (!len_bytes) co_return len_bytes.error();
  const auto& lb = *len_bytes;
  const uint32_t len = uint32_t{lb[0]} | uint32_t{lb[1]} << 8 | uint32_t{lb[2]} << 16 | uint32_t{lb[3]} << 24;
  if (len > kFileHeaderMax) co_return make_error("file header too large");
  auto head_bytes = co_await stream.read_exact(len);
  if (!head_bytes) co_return head_bytes.error();
  auto header = file_header_from_json(*head_bytes);
  if (!header) co_return header.error();
  if (header->dir && !owner) co_return make_error("uploading into a folder is for the computer's owner");

  auto open_job = run_blocking([h = *header] { return open_upload(h); });
  auto opened = co_await std::move(open_job);
  if (!opened) co_return make_error(kJobFailed);
  if (!*opened) co_return opened->error();
  std::shared_ptr<files::UploadFile> file = **opened;

  // One buffer per upload, filled from the stream and written whole.
  std::vector<uint8_t> buffer(kUploadCopyBytes, 0);
  const uint64_t size = header->size;
  uint64_t received = 0;
  size_t filled = 0;
  Result<void> copied;
  while (copied && (received < size || filled > 0)) {
    const uint64_t left = size - received;
    if (left > 0 && filled < buffer.size()) {
      auto chunk = co_await stream.read_some(static_cast<size_t>(std::min<uint64_t>(left, buffer.size() - filled)));
      if (!chunk) {
        copied = chunk.error();
        break;
      }
      std::copy(chunk->bytes.begin(), chunk->bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(filled));
      filled += chunk->bytes.size();
      received += chunk->bytes.size();
      if (chunk->fin && received < size) {
        copied = make_error("upload cut short");
        break;
      }
      if (filled < buffer.size() && received < size) continue;
    }
    auto write_job = on_pool([file, &buffer, filled] { return file->write(std::span(buffer.data(), filled)); });
    copied = co_await std::move(write_job);
    filled = 0;
  }
  if (copied) {
    auto sync_job = on_pool([file] { return file->sync(); });
    copied = co_await std::move(sync_job);
  }
  if (!copied) {
    auto discard_job = run_blocking([file] {
      file->discard();
      return true;
    });
    (void)co_await std::move(discard_job);
    co_return copied.error();
  }
  auto commit_job = run_blocking([file] { return file->commit(); });
  auto saved = co_await std::move(commit_job);
  if (!saved) co_return make_error(kJobFailed);
  if (!*saved) co_return saved->error();
  const fs::path& path = **saved;
  spdlog::info("received file {} ({} bytes)", log_escape(path.string()), received);
  (void)shared->to_viewer.send(messages::server::FileSaved{path.filename().string(), path.string()});
  co_return Result<void>();
}

}  // namespace quelt::session
