#include "base/client_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/log.h"
#include "base/log_limit.h"
#include "base/unique_fd.h"

namespace quelt {

namespace {

// The first `n` characters (code points) of UTF-8 text.
std::string_view cut_chars(std::string_view s, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == n) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

// Error lines in host.log: a browser decides how many it sends.
void log_client_error(std::string_view line) {
  static LogLimiter* limiter = new LogLimiter();
  LogLimiter::Decision d = limiter->admit("client", LogLimiter::Clock::now());
  if (!d.write && d.left_out == 0) return;
  auto logger = spdlog::default_logger()->clone("client");
  if (d.left_out > 0) logger->warn("{} more error lines of browsers left out", d.left_out);
  if (d.write) logger->warn("{}", log_escape(line));
}

}  // namespace

std::string unix_time_text(std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  if (ms < 0) return "0.000";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
  return buf;
}

std::string unix_time_text() { return unix_time_text(std::chrono::system_clock::now()); }

std::vector<std::string_view> client_log_batch_lines(std::string_view batch) {
  std::vector<std::string_view> lines;
  while (!batch.empty() && lines.size() < kClientLogMaxLines) {
    size_t nl = batch.find('\n');
    std::string_view line = batch.substr(0, nl);
    batch = nl == std::string_view::npos ? std::string_view() : batch.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(cut_chars(line, kClientLogLineChars));
  }
  return lines;
}

std::string client_log_text(std::string_view batch, std::string_view stamp) {
  std::string text;
  for (std::string_view line : client_log_batch_lines(batch)) {
    text += stamp;
    text += ' ';
    // The client's text, with its control characters made visible.
    text += log_escape(line);
    text += '\n';
  }
  return text;
}

void client_log_append(const std::filesystem::path& file, std::string_view batch) {
  std::string text = client_log_text(batch, unix_time_text());

  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kClientLogRotateBytes) {
    const std::filesystem::path old = file.parent_path() / "old.log";
    (void)::rename(file.c_str(), old.c_str());
  }

  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    log_warn_limited("client log", "writing client log: " + std::string(std::strerror(errno)));
  } else {
    ::fchmod(fd.get(), 0600);
    // One write per batch keeps its lines together beside other writers.
    std::string_view rest = text;
    while (!rest.empty()) {
      ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        log_warn_limited("client log", "writing client log: " + std::string(std::strerror(n < 0 ? errno : ENOSPC)));
        break;
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
    fd.reset();
  }

  for (std::string_view line : client_log_batch_lines(batch)) {
    if (line.find(kClientLogErrorMark) != std::string_view::npos) log_client_error(line);
  }
}

void client_log_lines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  std::string joined;
  size_t n = std::min(lines.size(), kClientLogMaxLines);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  client_log_append(file, joined);
}

}  // namespace quelt
