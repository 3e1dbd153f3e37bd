#include "fleet/scripts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/atomic_file.h"
#include "base/context.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "fleet/fleet.h"
#include "platform/process.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

constexpr size_t kOutputRead = 1 << 20;
constexpr size_t kTailChars = 2000;

// The access ACL as the kernel stores it: a version, then {tag, perm, id}.
constexpr uint16_t kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10, kAclOther = 0x20;
constexpr uint16_t kAclWrite = 0x02;

bool acl_lets_others_write(const fs::path& path, uid_t user) {
  char buf[4096];
  const ssize_t n = lgetxattr(path.c_str(), "system.posix_acl_access", buf, sizeof buf);
  if (n < 4) return false;
  uint16_t mask = 0x07;
  std::vector<std::tuple<uint16_t, uint16_t, uint32_t>> entries;
  for (ssize_t at = 4; at + 8 <= n; at += 8) {
    uint16_t tag, perm;
    uint32_t id;
    std::memcpy(&tag, buf + at, 2);
    std::memcpy(&perm, buf + at + 2, 2);
    std::memcpy(&id, buf + at + 4, 4);
    if (tag == kAclMask) mask = perm;
    entries.emplace_back(tag, perm, id);
  }
  for (auto [tag, perm, id] : entries) {
    const bool masked = tag == kAclUser || tag == kAclGroupObj || tag == kAclGroup;
    if (((masked ? perm & mask : perm) & kAclWrite) == 0) continue;
    if (tag == kAclUser && (id == user || id == 0)) continue;
    if (tag == kAclUser || tag == kAclGroupObj || tag == kAclGroup || tag == kAclOther) return true;
  }
  return false;
}

// The last n characters (each broken byte counting as one U+FFFD), trimmed.
std::string tail_of(std::string_view bytes) {
  const std::string text = text::utf8_lossy(bytes);
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  const size_t from = starts.size() > kTailChars ? starts[starts.size() - kTailChars] : 0;
  return std::string(text::trim(std::string_view(text).substr(from)));
}

struct Ran {
  bool finished = false;
  int exit_code = 0;
};

// Runs `command` in a process group of its own with both streams into
// `out_fd`; at the limit, or when the script ends, its whole group goes.
Result<Ran> run_in_group(const ProcessCommand& command, int out_fd, std::chrono::milliseconds limit) {
  auto child = process_start(command, {ChildStdio::kNull, ChildStdio::kPipe, ChildStdio::kPipe});
  if (!child) return child.error();
  UniqueFd out = std::move(child->out());
  UniqueFd err = std::move(child->err());
  const auto end = std::chrono::steady_clock::now() + limit;
  Ran ran;
  auto drain = [&](int timeout_ms) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) <= 0) return;
    char buf[8192];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        [[maybe_unused]] ssize_t w = ::write(out_fd, buf, static_cast<size_t>(n));
      } else {
        (i == 0 ? out : err).reset();
      }
    }
  };
  while (!child->exited()) {
    if (std::chrono::steady_clock::now() >= end) {
      process_group_signal(child->pid(), SIGKILL);
      child->kill_and_wait();
      return ran;
    }
    drain(50);
  }
  ran.finished = true;
  ran.exit_code = child->exit_code().value_or(-1);
  // What the script left running goes with it.
  process_group_signal(child->pid(), SIGKILL);
  for (int i = 0; i < 40 && (out.valid() || err.valid()); ++i) drain(50);
  return ran;
}

}  // namespace

Result<int> path_owner_check(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return make_error("can't read who may change " + path.string() + " (" + std::strerror(errno) + ")");
  }
  if (st.st_uid != ::getuid() && st.st_uid != 0) return 1;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return 2;
  if (acl_lets_others_write(path, ::getuid())) return 2;
  return 0;
}

Result<std::string> fleet_run_script(std::string_view name, std::chrono::milliseconds limit) {
  const fs::path folder = fleet_dir() / "scripts";
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    return with_context(failure_of(errno), "no folder " + folder.string()).error();
  }
  if (!S_ISDIR(st.st_mode)) return make_error(folder.string() + " isn't a plain folder");
  auto folder_check = path_owner_check(folder);
  if (!folder_check) return folder_check.error();
  if (*folder_check == 1) return make_error(folder.string() + " isn't yours");
  if (*folder_check == 2) return make_error(folder.string() + " can be written by others (see its permissions)");

  const std::string script_name(name);
  const fs::path script = folder / script_name;
  if (::lstat(script.c_str(), &st) != 0) {
    return with_context(failure_of(errno), "no script " + script_name + " in " + folder.string()).error();
  }
  if (!S_ISREG(st.st_mode)) return make_error(script_name + " isn't a plain file");
  auto script_check = path_owner_check(script);
  if (!script_check) return script_check.error();
  if (*script_check == 1) return make_error(script_name + " isn't yours");
  if (*script_check == 2) return make_error(script_name + " can be written by others (see its permissions)");

  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const fs::path output = fleet_dir() / ("script-" + std::to_string(::getpid()) + "-" + std::to_string(ns) + ".out");
  UniqueFd out_fd(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
  if (!out_fd.valid()) return make_error(fs_error("couldn't create", output, errno));

  ProcessCommand command;
  const bool ps1 = text::ascii_lower(script.extension().string()) == ".ps1";
  command.program = ps1 ? "pwsh" : "/bin/sh";
  if (ps1) command.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File"};
  command.args.push_back(script.string());
  command.cwd = folder;
  auto ran = run_in_group(command, out_fd.get(), limit);
  out_fd.reset();
  if (!ran) {
    std::error_code ec;
    fs::remove(output, ec);
    return with_context(std::move(ran), "starting " + script_name).error();
  }

  std::string bytes;
  {
    UniqueFd in(::open(output.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return make_error(fs_error("couldn't open", output, errno));
    bytes.resize(kOutputRead);
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(in.get(), bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  std::error_code ec;
  fs::remove(output, ec);
  const std::string tail = tail_of(bytes);
  if (!ran->finished) {
    return make_error(script_name + " took longer than " + std::to_string(limit.count() / 1000) +
                      " s and was stopped.\n" + tail);
  }
  if (ran->exit_code != 0) {
    return make_error(script_name + " exited with " + std::to_string(ran->exit_code) + ".\n" + tail);
  }
  return script_name + " finished.\n" + tail;
}

}  // namespace quelt
