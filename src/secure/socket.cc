#include "secure/socket.h"

#include "secure/helper.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quelt {
namespace fs = std::filesystem;

namespace {

constexpr const char* kAnotherHelperText = "couldn't create the secure-desktop socket; is another helper running?";

std::string errno_text() { return std::strerror(errno); }

std::optional<sockaddr_un> unix_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

UniqueFd connect_to(const fs::path& path) {
  auto addr = unix_address(path);
  if (!addr) return {};
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return {};
  return fd;
}

std::optional<ucred> peer_credentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred;
}

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&e); }
  std::string text(int r) const { return e.message != nullptr ? std::string(e.message) : std::strerror(-r); }
};

}  // namespace

fs::path secure_socket_dir() {
  const char* dir = std::getenv("QUELT_SECURE_DIR");
  return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path("/run/quelt-secure");
}

fs::path secure_socket_path() { return secure_socket_dir() / "secure.sock"; }

Result<UniqueFd> secure_helper_listen(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return make_error(kAnotherHelperText + (": " + errno_text()));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return make_error(std::string(kAnotherHelperText) + ": " + dir.string() + " isn't a folder of ours");
  if (::chmod(dir.c_str(), 0755) != 0) return make_error(kAnotherHelperText + (": " + errno_text()));

  const fs::path path = dir / "secure.sock";
  auto addr = unix_address(path);
  if (!addr) return make_error(std::string(kAnotherHelperText) + ": the path is too long");
  if (connect_to(path).valid()) return make_error(kAnotherHelperText);
  // Nobody answers: a socket left by a helper that ended.
  ::unlink(path.c_str());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return make_error(kAnotherHelperText + (": " + errno_text()));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::chmod(path.c_str(), 0666) != 0 || ::listen(fd.get(), 4) != 0)
    return make_error(kAnotherHelperText + (": " + errno_text()));
  return fd;
}

Result<std::vector<uint32_t>> logind_seat_user_uids(const std::string& seat) {
  sd_bus* raw_bus = nullptr;
  if (int r = sd_bus_open_system(&raw_bus); r < 0)
    return make_error("no system bus: " + std::string(std::strerror(-r)));
  std::unique_ptr<sd_bus, BusDeleter> bus(raw_bus);
  BusError error;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "ListSessions", &error.e, &raw, "");
  std::unique_ptr<sd_bus_message, MessageDeleter> reply(raw);
  if (r < 0) return make_error(error.text(r));
  struct Entry {
    uint32_t uid;
    std::string path;
  };
  std::vector<Entry> on_seat;
  if (r = sd_bus_message_enter_container(reply.get(), 'a', "(susso)"); r < 0) return make_error(std::strerror(-r));
  const char *id, *user, *session_seat, *path;
  uint32_t uid = 0;
  while ((r = sd_bus_message_read(reply.get(), "(susso)", &id, &uid, &user, &session_seat, &path)) > 0)
    if (seat == session_seat) on_seat.push_back({uid, path});
  if (r < 0) return make_error(std::strerror(-r));

  std::vector<uint32_t> uids;
  for (const Entry& e : on_seat) {
    BusError prop_error;
    char* cls = nullptr;
    if (sd_bus_get_property_string(bus.get(), "org.freedesktop.login1", e.path.c_str(),
                                   "org.freedesktop.login1.Session", "Class", &prop_error.e, &cls) < 0)
      continue;  // a session that ended meanwhile
    const bool user_class = std::strcmp(cls, "user") == 0;
    std::free(cls);
    if (user_class && std::find(uids.begin(), uids.end(), e.uid) == uids.end()) uids.push_back(e.uid);
  }
  return uids;
}

std::optional<bool> logind_session_active(const std::string& id) {
  sd_bus* raw_bus = nullptr;
  if (sd_bus_open_system(&raw_bus) < 0) return std::nullopt;
  std::unique_ptr<sd_bus, BusDeleter> bus(raw_bus);
  BusError error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "GetSession", &error.e, &raw, "s", id.c_str()) < 0)
    return std::nullopt;
  std::unique_ptr<sd_bus_message, MessageDeleter> reply(raw);
  const char* path = nullptr;
  if (sd_bus_message_read(reply.get(), "o", &path) < 0) return std::nullopt;
  BusError prop_error;
  int active = 0;
  if (sd_bus_get_property_trivial(bus.get(), "org.freedesktop.login1", path, "org.freedesktop.login1.Session", "Active",
                                  &prop_error.e, 'b', &active) < 0)
    return std::nullopt;
  return active != 0;
}

std::optional<std::string> secure_client_refusal(int fd, const SeatUsers& seat_users) {
  auto cred = peer_credentials(fd);
  if (!cred) return "no client credentials: " + errno_text();
  auto uids = seat_users();
  if (!uids) return "no seat sessions: " + uids.message();
  if (std::find(uids->begin(), uids->end(), cred->uid) != uids->end()) return std::nullopt;
  std::string seat;
  for (uint32_t uid : *uids) seat += (seat.empty() ? "" : ", ") + std::to_string(uid);
  return "user " + std::to_string(cred->uid) + ", not the seat's " + (seat.empty() ? "None" : seat);
}

bool secure_socket_is_roots(const fs::path& socket, int connected_fd) {
  struct stat file {
  }, dir{};
  if (::lstat(socket.c_str(), &file) != 0 || !S_ISSOCK(file.st_mode) || file.st_uid != 0) return false;
  if (::lstat(socket.parent_path().c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != 0) return false;
  if ((dir.st_mode & S_IWOTH) != 0) return false;
  auto cred = peer_credentials(connected_fd);
  return cred && cred->uid == 0;
}

std::optional<UniqueFd> secure_helper_connect(const fs::path& socket, bool* not_roots) {
  *not_roots = false;
  UniqueFd fd = connect_to(socket);
  if (!fd.valid()) return std::nullopt;
  if (!secure_socket_is_roots(socket, fd.get())) {
    *not_roots = true;
    return std::nullopt;
  }
  return fd;
}

Result<void> secure_helper_run(const fs::path& dir, const SecureHelperParts& parts, const SeatUsers& seat_users,
                               const std::function<bool()>& keep_going) {
  auto listener = secure_helper_listen(dir);
  if (!listener) return listener.error();
  do {
    UniqueFd client(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return make_error("the secure-desktop socket failed: " + errno_text());
    }
    if (auto refusal = secure_client_refusal(client.get(), seat_users)) {
      if (parts.log) parts.log("secure helper: refused a connection: " + *refusal);
      continue;
    }
    secure_helper_serve(client.get(), parts);
  } while (keep_going());
  return {};
}

}  // namespace quelt
