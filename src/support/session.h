// One quick-support session: a one-hour guest link with support rights,
// registered with the support service for a code, served either by the host
// that already runs here or by a child host of its own on a temporary
// configuration folder, and withdrawn whole at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace quelt::support {

inline constexpr uint64_t kHelperLinkSecs = 3600;
inline constexpr uint64_t kHelperGrantSecs = 14400;

struct SupportSession {
  SupportSession() = default;
  // The moved-from session counts as ended, so only one of the two ends it.
  SupportSession(SupportSession&& other) noexcept;
  SupportSession& operator=(SupportSession&&) = delete;
  ~SupportSession();  // ends the session first

  std::optional<ChildProcess> child;  // the child-host way only
  std::filesystem::path dir;
  std::string base;  // the service base, trailing "/" removed
  std::string url;   // the helper's link
  std::optional<std::string> code;
  std::optional<std::string> cancel;
  std::optional<std::string> token;
  std::optional<std::string> error;
  std::optional<std::vector<std::string>> links;  // the in-host way only
  uint16_t http_port = 0;
  bool ended = false;
  bool delete_dir = false;
};

struct SupportPeers {
  std::vector<std::pair<uint64_t, std::string>> pending;
  std::vector<std::string> viewers;
  bool host_known = false;
  bool can_see = false;
  bool can_control = false;
};

// In the host that runs for this configuration folder.
Result<SupportSession> support_start();
// With a child host of its own on `dir` (QUELT_CONFIG_DIR names it already).
Result<SupportSession> support_start_child_host(const std::filesystem::path& dir, bool test);

// A new link and code; the old link admits nobody from now on.
Result<void> support_renew_code(SupportSession& session);
// Idempotent; never fails.
void support_session_end(SupportSession& session);

// Removes the passes issued from each link, and the links too when
// `remove_links`; stops at the first failure and answers it.
Result<void> support_revoke_helper_links(const std::vector<std::string>& links, bool remove_links);

// Fills `code` and `cancel`, or `error`.
void support_server_register(SupportSession& session);
void support_server_cancel(SupportSession& session);

// The digits of the service's code in groups of three.
std::string support_code_grouped(std::string_view code);

SupportPeers support_pending_viewers();

// A fresh "quelt-support-<8 base64url characters>" folder (0700) directly
// under the temporary folder; never one that was there before.
Result<std::filesystem::path> support_temp_config_dir();

// A live host of this folder that serves quick support.
bool support_host_live();

// The port of a status URL: the text after its last ":", trailing "/" cut.
uint16_t support_port_of_url(std::string_view url);

// The child host: this program on `dir`, its ports, `test`.
Result<ChildProcess> support_child_env(const std::filesystem::path& dir, uint16_t http_port, uint16_t wt_port,
                                       bool test);

}  // namespace quelt::support
