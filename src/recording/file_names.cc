#include "recording/file_names.h"

#include <locale.h>
#include <wctype.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "base/text.h"

namespace quelt {

namespace {

bool unicode_alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return utf8 && iswalnum_l(static_cast<wint_t>(c), utf8);
}

struct Claims {
  std::mutex mu;
  std::multiset<std::filesystem::path> paths;
};
Claims& claims() {
  static Claims c;
  return c;
}

bool taken_locked(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found ||
         claims().paths.count(p) > 0;
}

std::filesystem::path unique_locked(const std::filesystem::path& folder, std::string name) {
  if (name.empty() || name[0] == '.') name = "file";
  std::filesystem::path first = folder / name;
  if (!taken_locked(first)) return first;
  for (uint64_t n = 1;; ++n) {
    std::filesystem::path p = folder / text::numbered_name(name, n);
    if (!taken_locked(p)) return p;
  }
}

}  // namespace

std::string recording_date_text(const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min);
  return buf;
}

std::string recording_name_clean(std::string_view name) {
  std::string out;
  size_t kept = 0;
  bool pending_space = false;
  size_t pos = 0;
  while (pos < name.size() && kept < 48) {
    size_t at = pos;
    std::optional<char32_t> c = text::utf8_next(name, pos);
    if (!c) pos = at + 1;
    bool keep = c && (*c == '-' || *c == '_' || unicode_alnum(*c));
    if (!keep) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out += ' ';
      ++kept;
      pending_space = false;
      if (kept == 48) break;
    }
    text::utf8_append(out, *c);
    ++kept;
  }
  return out.empty() ? "viewer" : out;
}

std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string name) {
  std::lock_guard lock(claims().mu);
  return unique_locked(folder, std::move(name));
}

std::filesystem::path unique_file_path_claimed(const std::filesystem::path& folder, std::string name,
                                               NameClaim& claim) {
  std::filesystem::path p;
  {
    std::lock_guard lock(claims().mu);
    p = unique_locked(folder, std::move(name));
    claims().paths.insert(p);
  }
  claim = NameClaim();
  claim.path_ = p;
  return p;
}

NameClaim::NameClaim(std::filesystem::path path) : path_(std::move(path)) {
  std::lock_guard lock(claims().mu);
  claims().paths.insert(path_);
}

NameClaim& NameClaim::operator=(NameClaim&& o) noexcept {
  if (this != &o) {
    NameClaim gone(std::move(*this));
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

NameClaim::~NameClaim() {
  if (path_.empty()) return;
  std::lock_guard lock(claims().mu);
  auto it = claims().paths.find(path_);
  if (it != claims().paths.end()) claims().paths.erase(it);
}

}  // namespace quelt
