// The one-way streams between host and viewer: what the host sends (files,
// picture patches, clipboard pictures) and what the viewer sends (clipboard
// payloads, uploads).
#include <spdlog/spdlog.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/log.h"
#include "base/log_limit.h"
#include "base/task_group.h"
#include "json/record.h"
#include "messages/stream_header.h"
#include "viewer/downloads.h"
#include "viewer/net.h"

namespace quelt::viewer::net {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// A stream's header read as its declared record.
template <class T>
Result<T> header_read(const Bytes& head) {
  auto read = quelt::json::from_json<T>(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
  if (!read) return make_error("stream header: " + read.message());
  return read;
}

event::Progress progress_event(const std::string& name, uint64_t done, std::optional<uint64_t> total, bool up) {
  return event::Progress{name, done, total, up};
}

wt::Task<Result<void>> download(LinkRecv& stream, const messages::FileHeader& header, ViewerShared& shared) {
  const std::string& name = header.name;
  const uint64_t size = header.size;
  const bool streamed = header.streamed;
  auto file = DownloadFile::create(viewer_downloads_dir(), name);
  if (!file) co_return file.error();
  auto last_progress = SteadyClock::now();
  uint64_t done = 0;
  for (;;) {
    auto chunk = co_await stream.read_some(kPiece);
    if (!chunk) {
      file->abandon();
      co_return chunk.error();
    }
    if (!chunk->bytes.empty()) {
      if (auto w = file->write(chunk->bytes.data(), chunk->bytes.size()); !w) {
        file->abandon();
        co_return w.error();
      }
      done += chunk->bytes.size();
      if (SteadyClock::now() - last_progress > kProgressEvery) {
        shared.events.push(progress_event(name, done, streamed ? std::nullopt : std::optional(size), false));
        last_progress = SteadyClock::now();
      }
    }
    if (chunk->fin) break;
  }
  if (!streamed && done != size) {
    file->discard();
    co_return make_error(name + ": cut short after " + std::to_string(done) + " of " + std::to_string(size) + " bytes");
  }
  auto final_path = file->finish();
  if (!final_path) co_return final_path.error();
  shared.events.push(event::FileSaved{name, final_path->string(), done});
  co_return Result<void>{};
}

}  // namespace

wt::Task<Result<void>> viewer_read_stream(LinkRecv stream, std::shared_ptr<ViewerShared> shared) {
  auto kind = co_await read_exact_vec(stream, 1);
  if (!kind) co_return kind.error();
  auto len = co_await read_exact_vec(stream, 4);
  if (!len) co_return len.error();
  const uint32_t h = (*len)[0] | (uint32_t((*len)[1]) << 8) | (uint32_t((*len)[2]) << 16) | (uint32_t((*len)[3]) << 24);
  if (h > kHeaderLimit) co_return make_error("header too long");
  auto head = co_await read_exact_vec(stream, h);
  if (!head) co_return head.error();
  switch (static_cast<messages::StreamKind>((*kind)[0])) {
    case messages::StreamKind::kClipboard: {
      auto header = header_read<messages::Header>(*head);
      if (!header) co_return header.error();
      auto data = co_await read_stream_to_end(stream, kClipLimit);
      if (!data) co_return data.error();
      shared->host.set_clip(HostClip{header->mime.empty() ? "image/png" : header->mime, std::move(*data)});
      shared->events.push(event::ClipboardImage{header->id});
      break;
    }
    case messages::StreamKind::kPatch: {
      auto header = header_read<messages::PatchHeader>(*head);
      if (!header) co_return header.error();
      auto data = co_await read_stream_to_end(stream, kPatchBytesLimit);
      if (!data) co_return data.error();
      PicturePatch p;
      p.picture = std::make_shared<const Bytes>(std::move(*data));
      p.stream = header->stream;
      p.capture_us = header->capture_us;
      // Pixel places keep their low 32 bits.
      p.x = static_cast<uint32_t>(header->x);
      p.y = static_cast<uint32_t>(header->y);
      p.w = static_cast<uint32_t>(header->w);
      p.h = static_cast<uint32_t>(header->h);
      p.fw = static_cast<uint32_t>(header->fw);
      p.fh = static_cast<uint32_t>(header->fh);
      shared->frames.add_patch(std::move(p));
      break;
    }
    case messages::StreamKind::kFile: {
      auto header = header_read<messages::FileHeader>(*head);
      if (!header) co_return header.error();
      co_return co_await download(stream, *header, *shared);
    }
    default:
      // Another kind: its header must still be JSON; the rest is left.
      if (!quelt::json::Any::from_text(std::string_view(reinterpret_cast<const char*>(head->data()), head->size()))) {
        co_return make_error("stream header isn't JSON");
      }
      break;
  }
  co_return Result<void>{};
}

wt::Task<void> viewer_incoming_stream_task(LinkRecv stream, std::shared_ptr<ViewerShared> shared) {
  auto r = co_await viewer_read_stream(std::move(stream), std::move(shared));
  // A host can open many failing streams: the warning is rate-limited.
  if (!r) log_warn_limited("viewer incoming stream", "viewer: incoming stream: " + log_escape(r.message()));
}

wt::Task<void> viewer_accept_streams(ViewerLink link, std::shared_ptr<ViewerShared> shared,
                                     std::shared_ptr<Inbox> inbox, TaskGroup& tasks) {
  for (;;) {
    auto stream = co_await link.accept_uni();
    if (!stream) co_return;
    {
      std::lock_guard lock(inbox->mu);
      if (inbox->session_gone) co_return;
    }
    tasks.spawn(viewer_incoming_stream_task(std::move(*stream), shared));
  }
}

wt::Task<void> viewer_send_blob_stream(ViewerLink link, command::Blob blob) {
  auto stream = co_await link.open_uni();
  if (!stream) co_return;
  const messages::ClipboardUploadHeader header{blob.mime, blob.data.size(), blob.text, blob.paste};
  const Bytes head = messages::stream_head(messages::StreamKind::kClipboard, quelt::json::to_json(header));
  if (!co_await stream->write(head)) co_return;
  if (!co_await stream->write(blob.data)) co_return;
  (void)co_await stream->finish();
}

std::vector<std::string> collect_files(const std::string& path, uint64_t* links_left_out,
                                       std::vector<std::string>* empty_folders) {
  std::vector<std::string> out;
  std::error_code ec;
  auto st = fs::status(path, ec);  // the chosen path itself may be a link
  if (ec) return out;
  if (fs::is_regular_file(st)) {
    out.push_back(path);
    return out;
  }
  if (!fs::is_directory(st)) return out;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  const size_t empties_before = empty_folders != nullptr ? empty_folders->size() : 0;
  for (const auto& e : entries) {
    auto es = fs::symlink_status(e, ec);
    if (ec) continue;
    if (fs::is_symlink(es)) {
      if (links_left_out != nullptr) ++*links_left_out;
      continue;
    }
    if (fs::is_regular_file(es)) out.push_back(e.string());
    if (fs::is_directory(es)) {
      auto inner = collect_files(e.string(), links_left_out, empty_folders);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  }
  if (empty_folders != nullptr && out.empty() && empty_folders->size() == empties_before) {
    empty_folders->push_back(path);
  }
  return out;
}

namespace {

// How long the host may take, after the last byte, to say a file is saved.
constexpr auto kSavedAnswerWait = std::chrono::seconds(120);

// The host's answer to the upload sent after `saved_before` files saved and
// `refused_before` refused: saved, or why not. Handing the bytes to the
// connection is no arrival: a viewer closed then loses the file.
wt::Task<Result<void>> saved_answer(ViewerLink& link, ViewerShared& shared, uint64_t saved_before,
                                    uint64_t refused_before, const std::string& name) {
  const auto until = SteadyClock::now() + kSavedAnswerWait;
  asio::steady_timer tick(co_await asio::this_coro::executor);
  for (;;) {
    if (shared.files_saved.load() > saved_before) co_return Result<void>{};
    if (shared.uploads_refused.load() > refused_before) co_return make_error(shared.upload_refusal());
    if (link.is_closed()) co_return make_error("the connection ended before it was saved there");
    if (SteadyClock::now() > until) co_return make_error("the computer didn't say it saved " + name);
    tick.expires_after(std::chrono::milliseconds(20));
    co_await tick.async_wait(asio::use_awaitable);
  }
}

// A file's stream, opened with its header written.
wt::Task<Result<LinkSend>> file_stream(ViewerLink& link, messages::FileHeader header) {
  auto stream = co_await link.open_uni();
  if (!stream) co_return stream.error();
  const Bytes head = messages::stream_head(messages::StreamKind::kFile, quelt::json::to_json(header));
  if (auto w = co_await stream->write(head); !w) co_return w.error();
  co_return std::move(*stream);
}

wt::Task<Result<void>> upload_one(ViewerLink& link, ViewerShared& shared, const std::string& path,
                                  const std::string& name, const std::optional<std::string>& folder) {
  const uint64_t saved_before = shared.files_saved.load(), refused_before = shared.uploads_refused.load();
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec) co_return make_error(ec.message());
  std::ifstream in(path, std::ios::binary);
  if (!in) co_return make_error("can't open " + path);
  messages::FileHeader header;
  header.name = name;
  header.size = size;
  header.dir = folder;
  auto opening = file_stream(link, std::move(header));
  auto stream = co_await std::move(opening);
  if (!stream) co_return stream.error();
  Bytes piece(kPiece);
  uint64_t done = 0;
  auto last_progress = SteadyClock::now();
  while (in) {
    in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    const auto n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    if (auto w = co_await stream->write(ByteView(piece.data(), n)); !w) co_return w.error();
    done += n;
    if (SteadyClock::now() - last_progress > kProgressEvery) {
      shared.events.push(progress_event(name, done, size, true));
      last_progress = SteadyClock::now();
    }
  }
  if (in.bad()) co_return make_error("can't read " + path);
  if (auto f = co_await stream->finish(); !f) co_return f.error();
  auto answered = saved_answer(link, shared, saved_before, refused_before, name);
  if (auto saved = co_await std::move(answered); !saved) co_return saved.error();
  shared.events.push(progress_event(name, size, size, true));
  co_return Result<void>{};
}

// Every send ends in one word, sent or failed, so that the app knows it is
// over; a send whose task goes with its connection says that it failed.
class SendEnd {
 public:
  SendEnd(std::shared_ptr<ViewerShared> shared, std::string name)
      : shared_(std::move(shared)), name_(std::move(name)) {}
  SendEnd(const SendEnd&) = delete;
  SendEnd& operator=(const SendEnd&) = delete;
  ~SendEnd() { failed(name_, "the connection ended before it arrived"); }
  void failed(const std::string& name, const std::string& why) { say(event::UploadFailed{name, why}); }
  void sent(event::Uploaded e) { say(std::move(e)); }

 private:
  void say(ViewerEvent e) {
    if (auto shared = std::exchange(shared_, nullptr)) shared->events.push(std::move(e));
  }
  std::shared_ptr<ViewerShared> shared_;
  std::string name_;
};

// An empty folder of a sent folder: a header alone, answered as a file is.
// By value: the caller's name is a temporary that ends before the task runs.
wt::Task<Result<void>> make_folder_there(ViewerLink& link, ViewerShared& shared, std::string name,
                                         std::optional<std::string> folder) {
  const uint64_t saved_before = shared.files_saved.load(), refused_before = shared.uploads_refused.load();
  messages::FileHeader header;
  header.name = name;
  header.dir = folder;
  header.folder = true;
  auto opening = file_stream(link, std::move(header));
  auto stream = co_await std::move(opening);
  if (!stream) co_return stream.error();
  if (auto f = co_await stream->finish(); !f) co_return f.error();
  auto answered = saved_answer(link, shared, saved_before, refused_before, name);
  co_return co_await std::move(answered);
}

}  // namespace

std::string upload_name(const std::string& chosen, const std::string& file) {
  fs::path base = fs::path(chosen).lexically_normal();
  if (!base.has_filename()) base = base.parent_path();  // "sendme/"
  const fs::path relative = fs::path(file).lexically_normal().lexically_relative(base.parent_path());
  const std::string name = relative.generic_string();
  if (name.empty() || name == "." || name.starts_with("..")) {
    const std::string bare = fs::path(file).filename().string();
    return bare.empty() ? "file" : bare;
  }
  return name;
}

wt::Task<void> viewer_upload(ViewerLink link, std::shared_ptr<ViewerShared> shared, std::string path,
                             std::optional<std::string> folder) {
  // A chosen folder arrives as the folder it is, its inner folders and all:
  // each file goes under its path from the folder's parent, which the host
  // makes inside the place it confines uploads to.
  fs::path chosen = fs::path(path).lexically_normal();
  if (!chosen.has_filename()) chosen = chosen.parent_path();
  SendEnd end(shared, chosen.filename().string());
  uint64_t links_left_out = 0;
  std::vector<std::string> empty_folders;
  const auto files = collect_files(path, &links_left_out, &empty_folders);
  for (const auto& file : files) {
    const std::string name = fs::path(file).filename().string();
    const std::string sent_name = upload_name(path, file);
    auto r = co_await upload_one(link, *shared, file, sent_name, folder);
    if (!r) {
      end.failed(name, r.message());
      co_return;
    }
  }
  for (const auto& empty : empty_folders) {
    auto made = make_folder_there(link, *shared, upload_name(path, empty), folder);
    if (auto r = co_await std::move(made); !r) {
      end.failed(chosen.filename().string(), r.message());
      co_return;
    }
  }
  std::error_code ec;
  const bool chosen_folder = fs::is_directory(path, ec);
  if (files.empty() && !chosen_folder) {
    const bool there = fs::exists(fs::symlink_status(path, ec));
    end.failed(chosen.filename().string(), there ? "only files and folders are sent" : "it isn't there any more");
    co_return;
  }
  end.sent(event::Uploaded{chosen.filename().string(), files.size(), chosen_folder, links_left_out});
}

}  // namespace quelt::viewer::net
