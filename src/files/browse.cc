#include "files/browse.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/context.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "files/home_path.h"
#include "files/inside.h"
#include "files/tickets.h"
#include "files/upload_file.h"
#include "platform/sysinfo.h"
#include "testmode/switch.h"

namespace fs = std::filesystem;

namespace quelt::files {

namespace {

constexpr const char* kBadName = "that name can't be used";
constexpr const char* kOutside = "that's outside your home folder";

std::string display_name(std::string_view name) { return text::utf8_lossy(name); }

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

uint64_t mtime_seconds(const struct stat& st) { return st.st_mtime > 0 ? static_cast<uint64_t>(st.st_mtime) : 0; }

std::string relative_text(const fs::path& root, const fs::path& target) {
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) canonical_root = root;
  if (!path_within(canonical_root, target)) return "";
  std::vector<std::string> parts;
  auto t = target.begin();
  for (auto r = canonical_root.begin(); r != canonical_root.end(); ++r) {
    if (!r->empty()) ++t;
  }
  for (; t != target.end(); ++t) {
    if (!t->empty()) parts.push_back(t->string());
  }
  return text::join(parts, "/");
}

bool exists_at(const UniqueFd& dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

Result<std::string> browse_name_check(std::string_view name) {
  std::string_view t = text::trim(name);
  if (t.empty() || t == "." || t == ".." || t.size() >= 256 ||
      t.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos) {
    return make_error(kBadName);
  }
  return std::string(t);
}

std::string browse_sort_key(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode err = U_ZERO_ERROR;
  // The root locale: the full mapping, no one language's rules. Bytes that
  // are not UTF-8 pass through as they are.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(name.data(), static_cast<int32_t>(name.size())), sink, nullptr,
                            err);
  if (U_FAILURE(err)) return std::string(name);
  return out;
}

std::string browse_kind(std::string_view name, bool folder) {
  if (ends_with(name, ".app")) return "app";
  if (folder) return "";
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext = text::ascii_lower(name.substr(dot + 1));
  static const std::array<std::pair<const char*, std::array<const char*, 16>>, 6> kTable = {{
      {"text",
       {"md", "rs", "js", "ts", "py", "sh", "txt", "rtf", "csv", "log", "css", "yml", "json", "html", "toml", "yaml"}},
      {"image", {"png", "jpg", "gif", "tif", "bmp", "svg", "jpeg", "webp", "heic", "heif", "tiff"}},
      {"pdf", {"pdf"}},
      {"video", {"mp4", "mov", "m4v", "mkv", "avi", "webm"}},
      {"audio", {"mp3", "m4a", "wav", "aac", "ogg", "aiff", "flac"}},
      {"archive", {"gz", "7z", "xz", "zip", "tar", "tgz", "dmg", "rar"}},
  }};
  for (const auto& [kind, endings] : kTable) {
    for (const char* e : endings) {
      if (e != nullptr && ext == e) return kind;
    }
  }
  return "";
}

Result<FolderListing> browse_list(const fs::path& root, std::string_view path, bool show_hidden) {
  auto target = home_path_check(root, path);
  if (!target) return target.error();
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return with_context(failure_of(ec), "the home folder isn't there").error();
  // The folder read is the one reached by descriptor from the root.
  WalkError why;
  auto held = open_inside(canonical_root, *target, why);
  if (!held) return make_error(why.link ? std::string(kOutside) : std::string(path) + " isn't a folder");
  UniqueFd fd(::openat(held->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* dir = fd.valid() ? ::fdopendir(fd.get()) : nullptr;
  if (dir == nullptr) return make_error("can't open " + target->string() + ": " + sys_text(errno));
  fd.release();  // the listing owns it now
  FolderListing listing;
  while (const struct dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    if (!show_hidden && !name.empty() && name[0] == '.') continue;
    if (listing.entries.size() >= kListLimit) {
      listing.truncated = true;
      break;
    }
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, 0) != 0) continue;
    messages::FileListEntry e;
    e.name = display_name(name);
    e.modified = mtime_seconds(st);
    bool folder = S_ISDIR(st.st_mode);
    e.kind = browse_kind(name, folder);
    if (folder && e.kind != "app") {
      e.dir = true;
    } else {
      e.size = static_cast<uint64_t>(st.st_size);
    }
    listing.entries.push_back(std::move(e));
  }
  ::closedir(dir);
  // Each name's key is made once: the case mapping is not cheap.
  std::vector<std::pair<std::string, messages::FileListEntry>> keyed;
  keyed.reserve(listing.entries.size());
  for (auto& e : listing.entries) keyed.emplace_back(browse_sort_key(e.name), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.dir != b.second.dir) return a.second.dir;
    return a.first < b.first;
  });
  for (size_t i = 0; i < keyed.size(); ++i) listing.entries[i] = std::move(keyed[i].second);
  listing.path = relative_text(root, *target);
  return listing;
}

Result<fs::path> browse_mkdir(const fs::path& root, std::string_view parent, std::string_view name) {
  auto folder = home_path_check(root, parent);
  if (!folder) return folder.error();
  auto clean = browse_name_check(name);
  if (!clean) return clean.error();
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return with_context(failure_of(ec), "the home folder isn't there").error();
  WalkError why;
  auto dir = open_inside(canonical_root, *folder, why);
  if (!dir) return make_error(why.text("can't make " + std::string(name)));
  if (exists_at(*dir, *clean)) return make_error(std::string(name) + " already exists");
  if (::mkdirat(dir->get(), clean->c_str(), 0777) != 0) {
    int err = errno;
    if (err == EEXIST) return make_error(std::string(name) + " already exists");
    return make_error("can't make " + std::string(name) + ": " + sys_text(err));
  }
  return *folder / *clean;
}

Result<fs::path> browse_rename(const fs::path& root, std::string_view path, std::string_view name) {
  auto target = home_path_check(root, path);
  if (!target) return target.error();
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return make_error(ec.message());
  if (*target == canonical_root) return make_error("the home folder can't be renamed");
  if (!target->has_parent_path()) return make_error("no parent");
  auto clean = browse_name_check(name);
  if (!clean) return clean.error();
  WalkError why;
  auto dir = open_inside(canonical_root, target->parent_path(), why);
  if (!dir) return make_error(why.text("can't rename " + std::string(path)));
  if (exists_at(*dir, *clean)) return make_error(std::string(name) + " already exists");
  const std::string from = target->filename().string();
  if (int err = rename_noreplace_at(dir->get(), from, dir->get(), *clean); err != 0) {
    if (err == EEXIST) return make_error(std::string(name) + " already exists");
    return make_error("can't rename " + std::string(path) + ": " + sys_text(err));
  }
  return target->parent_path() / *clean;
}

Result<void> browse_trash(const fs::path& root, std::string_view path) {
  auto target = home_path_check(root, path);
  if (!target) return target.error();
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return make_error(ec.message());
  if (*target == canonical_root) return make_error("the home folder can't go in the Trash");
  WalkError why;
  auto dir = open_inside(canonical_root, target->parent_path(), why);
  if (!dir) return make_error(why.text(std::string(path) + " isn't there"));
  const std::string name = target->filename().string();
  if (!test_mode_enabled()) return files_recycle_at(dir->get(), name, target->string());
  if (name.empty()) return make_error("no name");
  fs::path trash = canonical_root / ".Trash";
  auto home = open_inside(canonical_root, canonical_root, why);
  if (!home) return make_error(why.text("the home folder isn't there"));
  if (::mkdirat(home->get(), ".Trash", 0777) != 0 && errno != EEXIST) return make_error(sys_text(errno));
  auto bin = open_inside(canonical_root, trash, why);
  if (!bin) return make_error(why.link ? std::string(kOutside) : sys_text(why.err));
  for (int tries = 0; tries < 100; ++tries) {
    int err = rename_noreplace_at(dir->get(), name, bin->get(), unique_file_path(trash, name).filename().string());
    if (err == 0) return {};
    if (err != EEXIST) return make_error(sys_text(err));
  }
  return make_error(sys_text(EEXIST));
}

std::string rel_parent(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::vector<std::string> picked_paths_from_output(std::string_view output) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = text::trim(output.substr(start, end - start));
    if (!line.empty()) out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

messages::server::Files files_list_msg(std::string_view path, bool show_hidden, std::optional<uint32_t> req) {
  messages::server::Files msg;
  msg.req = req;
  auto listing = browse_list(files_root(), path, show_hidden);
  if (!listing) {
    msg.path = std::string(path);
    msg.error = listing.message();
    return msg;
  }
  msg.path = std::move(listing->path);
  msg.entries = std::move(listing->entries);
  msg.truncated = listing->truncated;
  msg.ticket = browse_ticket();
  return msg;
}

}  // namespace quelt::files
