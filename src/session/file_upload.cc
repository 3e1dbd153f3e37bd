#include "session/file_upload.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "files/home_path.h"
#include "files/upload_file.h"
#include "json/record.h"
#include "session/blocking.h"
#include "session/upload_writer.h"
#include "startup/helpers.h"

namespace fs = std::filesystem;

namespace quelt::session {

namespace {

constexpr const char* kJobFailed = "background task failed";

// Where an upload goes: the target folder, the bound it must stay in, and
// whether the target may be made. "dir" has been checked against the owner flag.
struct UploadPlace {
  fs::path target, bound;
  bool create = false;
};

Result<UploadPlace> upload_place(const messages::FileHeader& header, const fs::path& downloads) {
  UploadPlace place;
  std::error_code ec;
  if (!header.dir) {
    place.target = downloads.empty() ? default_downloads_dir() : downloads;
    fs::create_directories(place.target, ec);
    place.bound = fs::canonical(place.target, ec);
    if (ec) return with_context(failure_of(ec), "the downloads folder isn't there").error();
    place.create = true;
  } else {
    const fs::path root = files::files_root();
    auto checked = files::home_path_check(root, *header.dir);
    if (!checked) return checked.error();
    place.target = *checked;
    place.bound = fs::canonical(root, ec);
    if (ec) return with_context(failure_of(ec), "the home folder isn't there").error();
  }
  return place;
}

// The folder a header names, made inside its place as a file's folders are;
// blocking.
Result<fs::path> make_upload_folder(const messages::FileHeader& header, const fs::path& downloads) {
  auto place = upload_place(header, downloads);
  if (!place) return place.error();
  files::UploadName split = files::split_path_components(header.name);
  split.folders.push_back(split.name);
  auto made = files::UploadFile::open(place->target, place->create, place->bound, split.folders);
  if (!made) return made.error();
  return made->folder();
}

// The upload folder with its temporary file; blocking.
Result<std::shared_ptr<files::UploadFile>> open_upload(const messages::FileHeader& header, const fs::path& downloads) {
  auto place = upload_place(header, downloads);
  if (!place) return place.error();
  files::UploadName split = files::split_path_components(header.name);
  auto file = files::UploadFile::open(place->target, place->create, place->bound, split.folders);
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

// Reads up to kUploadCopyBytes of the `left` still due into `batch`; stops
// early once a write has failed, so that a full disk ends the upload without
// waiting for the rest of a batch.
wt::Task<Result<void>> fill(wt::RecvStream& stream, UploadBatch& batch, uint64_t left, const UploadWriter& writer) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kUploadCopyBytes));
  while (batch.bytes < want && !writer.failed()) {
    auto chunk = co_await stream.read_some(want - batch.bytes);
    if (!chunk) co_return chunk.error();
    batch.bytes += chunk->bytes.size();
    if (!chunk->bytes.empty()) batch.pieces.push_back(std::move(chunk->bytes));
    if (chunk->fin && batch.bytes < want) co_return make_error("upload cut short");
  }
  co_return Result<void>();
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
  // The system would take a name only up to a NUL: a file of another name.
  if (header->name.find('\0') != std::string::npos) co_return make_error("the file's name holds a NUL");

  fs::path downloads = shared->services ? shared->services->downloads_dir : fs::path();
  if (header->folder) {
    if (header->size != 0) co_return make_error("a folder carries no bytes");
    auto make_job =
        run_blocking([h = *header, downloads = std::move(downloads)] { return make_upload_folder(h, downloads); });
    auto made = co_await std::move(make_job);
    if (!made) co_return make_error(kJobFailed);
    if (!*made) co_return made->error();
    const fs::path& folder = **made;
    spdlog::info("made folder {}", log_escape(folder.string()));
    (void)shared->to_viewer.send(messages::server::FileSaved{folder.filename().string(), folder.string()});
    co_return Result<void>();
  }
  auto open_job = run_blocking([h = *header, downloads = std::move(downloads)] { return open_upload(h, downloads); });
  auto opened = co_await std::move(open_job);
  if (!opened) co_return make_error(kJobFailed);
  if (!*opened) co_return opened->error();
  std::shared_ptr<files::UploadFile> file = **opened;

  // The stream is read on while earlier batches are written on the pool; the
  // transport's chunks go to the file as they came, with no copy between.
  UploadWriter writer([file](std::span<const std::vector<uint8_t>> pieces) { return file->write(pieces); });
  const uint64_t size = header->size;
  uint64_t received = 0;
  Result<void> copied;
  while (copied && received < size && !writer.failed()) {
    UploadBatch batch;
    auto read = fill(stream, batch, size - received, writer);
    copied = co_await std::move(read);
    received += batch.bytes;
    if (!copied) break;
    auto queued = writer.push(std::move(batch));
    copied = co_await std::move(queued);
  }
  // No write may still run once the file is synced, kept or removed.
  auto finished = writer.finish();
  auto written = co_await std::move(finished);
  if (copied && !written) copied = std::move(written);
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
