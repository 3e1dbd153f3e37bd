// The helper's socket and the checks on both of its ends. The folder is
// root's and the socket open to all: safety rests on the helper checking its
// client against the seat's user sessions and the host checking the socket
// and its peer are root's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quelt {

// QUELT_SECURE_DIR when set (tests), else "/run/quelt-secure".
std::filesystem::path secure_socket_dir();
std::filesystem::path secure_socket_path();  // the folder's "secure.sock"

// Makes the folder (0755, a link refused) and listens on its socket (0666).
// A live socket there is another helper's: "couldn't create the
// secure-desktop socket; is another helper running?".
Result<UniqueFd> secure_helper_listen(const std::filesystem::path& dir);

// The uids owning a session of class "user" on the seat, or why they can't
// be read.
using SeatUsers = std::function<Result<std::vector<uint32_t>>()>;
// logind's sessions on `seat`, over the system bus.
Result<std::vector<uint32_t>> logind_seat_user_uids(const std::string& seat);

// logind's Active of session `id`; nothing when it can't be read. The host's
// greeter test: our own session (XDG_SESSION_ID) not active.
std::optional<bool> logind_session_active(const std::string& id);

// The client checks in order; nothing when the client may stay, else the
// reason ("user 1001, not the seat's 1000" or "... not the seat's None").
std::optional<std::string> secure_client_refusal(int fd, const SeatUsers& seat_users);

// The host's check of the helper it reached: the socket file and its folder
// owned by root, the folder not writable by others, and the peer root.
inline constexpr const char* kSecureNotRootText = "the secure-desktop socket isn't root's; ignoring it";
bool secure_socket_is_roots(const std::filesystem::path& socket, int connected_fd);

// The host's connection to the helper: nothing when there is no helper or
// it fails the owner check (`not_roots` is then set).
std::optional<UniqueFd> secure_helper_connect(const std::filesystem::path& socket, bool* not_roots);

// The helper's loop: listens (failing as `secure_helper_listen` does),
// then checks and serves one client at a time; a refused one is logged as
// "secure helper: refused a connection: {reason}" and closed unanswered.
// `keep_going` is asked after each client.
struct SecureHelperParts;
Result<void> secure_helper_run(const std::filesystem::path& dir, const SecureHelperParts& parts,
                               const SeatUsers& seat_users, const std::function<bool()>& keep_going);

}  // namespace quelt
