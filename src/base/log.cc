#include "base/log.h"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/atomic_file.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace quelt {

namespace {

// Time, level, thread, logger and message on one line.
constexpr const char* kFilePattern = "%Y-%m-%dT%H:%M:%S.%e%z %l [%t] %n: %v";

bool level_name(std::string_view s) {
  for (std::string_view name : {"trace", "debug", "info", "warning", "warn", "error", "err", "critical", "off"}) {
    if (s == name) return true;
  }
  return false;
}

void apply_env_filter() {
  spdlog::set_level(spdlog::level::info);
  const char* env = std::getenv("SPDLOG_LEVEL");
  if (env && text::utf8_valid(env) && log_filter_valid(env)) spdlog::cfg::load_env_levels();
}

// Log files are the owner's alone whatever the umask: the file is created
// 0600 before the sink opens it (also after each rotation), and an older
// file with a wider mode is narrowed when it is opened.
spdlog::file_event_handlers owner_only_files() {
  spdlog::file_event_handlers h;
  h.before_open = [](const spdlog::filename_t& name) {
    UniqueFd made(::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  };
  h.after_open = [](const spdlog::filename_t&, std::FILE* f) {
    if (f != nullptr) ::fchmod(::fileno(f), 0600);
  };
  return h;
}

std::shared_ptr<spdlog::logger> rotating_logger(const std::string& name, const std::filesystem::path& file,
                                                size_t max_bytes) {
  auto sink =
      std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), max_bytes, 1, false, owner_only_files());
  auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
  logger->set_pattern(kFilePattern);
  logger->flush_on(spdlog::level::trace);
  return logger;
}

}  // namespace

void log_init_console() {
  auto logger = spdlog::stderr_color_mt("quelt");
  spdlog::set_default_logger(logger);
  apply_env_filter();
}

bool log_filter_valid(std::string_view filter) {
  if (filter.empty()) return false;
  size_t pos = 0;
  while (pos <= filter.size()) {
    size_t comma = filter.find(',', pos);
    std::string_view piece = filter.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      if (!level_name(piece)) return false;
    } else if (eq == 0 || !level_name(piece.substr(eq + 1))) {
      return false;
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return true;
}

Result<void> log_init_host(const std::filesystem::path& log_dir, size_t max_bytes) {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) {
    std::fputs("host logging set up twice\n", stderr);
    std::abort();
  }
  if (auto made = create_dirs(log_dir); !made) return made;
  std::shared_ptr<spdlog::logger> logger;
  try {
    logger = rotating_logger("quelt", log_dir / "host.log", max_bytes);
  } catch (const spdlog::spdlog_ex& e) {
    installed = false;
    return make_error(e.what());
  }
  spdlog::set_default_logger(std::move(logger));
  apply_env_filter();
  return {};
}

std::filesystem::path client_log_path(const std::filesystem::path& log_dir) { return log_dir / "client.log"; }

Result<std::shared_ptr<spdlog::logger>> log_open_client(const std::filesystem::path& log_dir, size_t max_bytes) {
  if (auto made = create_dirs(log_dir); !made) return made.error();
  try {
    auto logger = rotating_logger("client", client_log_path(log_dir), max_bytes);
    logger->set_level(spdlog::level::trace);
    return logger;
  } catch (const spdlog::spdlog_ex& e) {
    return make_error(e.what());
  }
}

std::string log_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace quelt
