#include "app/mcp_clients.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/host_actions_launch.h"
#include "base/atomic_file.h"
#include "base/lock_file.h"
#include "base/text.h"
#include "paths/paths.h"
#include "platform/process.h"

namespace quelt::app {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::chrono::seconds kClaudeLimit{30};

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The server entry, or nothing for a path that isn't valid text.
std::optional<Json> server_entry(const fs::path& program) {
  const std::string command = program.string();
  if (!text::utf8_valid(command)) return std::nullopt;
  Json entry = Json::object();
  entry["command"] = command;
  entry["args"] = Json::array({"mcp"});
  return entry;
}

// A client's file as bytes, or why it isn't read; `missing` when nothing
// is there.
struct ConfigRead {
  std::optional<std::string> bytes;
  bool missing = false;
  std::string error;
};

ConfigRead read_config(const fs::path& path) {
  auto read = read_regular_file(path, kMcpConfigLimit);
  ConfigRead out{std::move(read.bytes), read.failure.missing, read.failure.message};
  if (read.failure.not_regular) out.error = path.string() + " isn't a regular file; fix or remove it first";
  if (read.failure.too_large) {
    out.error = path.string() + " is larger than " + std::to_string(kMcpConfigLimit / 1024) +
                " KiB, which no MCP configuration needs; fix or remove it first";
  }
  return out;
}

// The file's JSON when it reads and parses; nothing otherwise.
std::optional<Json> read_json(const fs::path& path) {
  auto read = read_config(path);
  if (!read.bytes || !json_nesting_within(*read.bytes, kMcpConfigDepth)) return std::nullopt;
  Json doc = Json::parse(*read.bytes, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

bool lists_server(const fs::path& path) {
  auto doc = read_json(path);
  if (!doc || !doc->is_object()) return false;
  auto servers = doc->find("mcpServers");
  return servers != doc->end() && servers->is_object() && servers->contains(kMcpServerName);
}

Result<std::string> register_claude_code(const fs::path& program) {
  auto cli = mcp_find_claude_cli();
  if (!cli) return make_error("Claude Code isn't installed");
  ProcessCommand c;
  c.program = cli->string();
  c.args = {"mcp", "add", "-s", "user", kMcpServerName, "--", program.string(), "mcp"};
  c.timeout = kClaudeLimit;  // a hung `claude` must not hold the job, nor the app's exit
  auto ran = process_run(c);
  if (!ran) return ran.error();
  if (ran->timed_out)
    return make_error("Claude Code didn't answer within " + std::to_string(kClaudeLimit.count()) + " s");
  if (ran->exit_code == 0 && ran->success())
    return std::string("Added to Claude Code. New sessions can use this computer.");
  const std::string err = text::utf8_lossy(ran->err);
  if (err.find("already exists") != std::string::npos)
    return std::string("Added to Claude Code. New sessions can use this computer.");
  return make_error(std::string(text::trim(err)));
}

// Where a write of the client's file lands: through a link to what it
// points to (a file kept in a folder of dotfiles stays the one the link
// shows), else the path itself.
Result<fs::path> write_target(const fs::path& path) {
  std::error_code ec;
  fs::path target = path;
  for (int hops = 0; fs::is_symlink(target, ec); ++hops) {
    if (hops == 16) return make_error(path.string() + " is a link that goes round in circles; fix or remove it first");
    fs::path next = fs::read_symlink(target, ec);
    if (ec) return make_error("can't follow the link " + target.string() + ": " + ec.message());
    // Relative to the link's own folder as the kernel finds it: ".." after a
    // folder that is itself a link leaves the folder it points to.
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  if (!target.has_parent_path()) return target;
  const fs::path folder = fs::weakly_canonical(target.parent_path(), ec);
  if (ec) return make_error("can't find the folder of " + target.string() + ": " + ec.message());
  return folder / target.filename();
}

// Removes "<file>.tmp-<pid>-<n>" copies of `target` whose writer has ended.
void sweep_writer_copies(const fs::path& target) {
  const std::string prefix = target.filename().string() + ".tmp-";
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !it->is_regular_file(ec)) continue;
    auto writer = temp_path_writer(name);
    if (writer && ::kill(*writer, 0) != 0 && errno == ESRCH) fs::remove(it->path(), ec);
  }
}

// One registration at a time, in this process and beside other ones.
std::mutex& register_lock() {
  static std::mutex m;
  return m;
}

Result<std::string> register_in_file(McpClient client, const fs::path& path, const Json& entry) {
  std::lock_guard in_process(register_lock());
  auto target = write_target(path);
  if (!target) return target.error();
  if (target->has_parent_path()) {
    if (auto made = create_dirs(target->parent_path()); !made) return made.error();
  }
  // The lock lives in this program's folder: the client's own stays as it was.
  (void)create_dirs(config_dir());
  auto lock = LockFile::acquire(lock_path_for(config_dir() / "mcp-clients"));
  if (!lock) return lock.error();
  auto read = read_config(*target);
  if (!read.bytes && !read.missing) return make_error(read.error);
  auto merged = mcp_config_merge(read.bytes, entry, path.string());
  if (!merged) return merged.error();

  AtomicWriteOptions options;
  options.mode = 0600;
  struct stat st {};
  if (::stat(target->c_str(), &st) == 0) options.mode = st.st_mode & 07777;
  // One name serves every write under the registration's lock, so what a
  // killed writer left there (a full copy of the person's file) is removed
  // by the next one; copies earlier writes left under names of their own go.
  options.temp_path = fs::path(target->string() + ".quelt-tmp");
  sweep_writer_copies(*target);
  if (auto written = write_file_atomic(*target, *merged, options); !written) return written.error();
  return "Added to " + std::string(mcp_client_name(client)) + ". Restart it to pick Quelt up.";
}

}  // namespace

bool json_nesting_within(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

Result<std::string> mcp_config_merge(const std::optional<std::string>& current, const Json& entry,
                                     const std::string& name) {
  const std::string refused = name + " isn't a JSON object; fix or remove it first";
  Json doc = Json::object();
  if (current) {
    if (!json_nesting_within(*current, kMcpConfigDepth)) return make_error(refused);
    doc = Json::parse(*current, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return make_error(refused);
  }
  Json& servers = doc["mcpServers"];  // appended when missing, kept in its place otherwise
  // Another shape holds entries of the person's own: never replaced by ours.
  if (servers.is_null()) servers = Json::object();
  if (!servers.is_object()) return make_error(name + "'s mcpServers isn't a JSON object; fix or remove it first");
  servers[kMcpServerName] = entry;  // replaced in its place, or appended
  return doc.dump(2);
}

const char* mcp_client_name(McpClient client) {
  switch (client) {
    case McpClient::claude_code: return "Claude Code";
    case McpClient::claude_desktop: return "Claude Desktop";
    case McpClient::cursor: return "Cursor";
  }
  return "";
}

std::optional<fs::path> mcp_client_config_file(McpClient client) {
  switch (client) {
    case McpClient::claude_code: return std::nullopt;
    case McpClient::claude_desktop: {
      const char* xdg = std::getenv("XDG_CONFIG_HOME");
      const fs::path base = xdg != nullptr && *xdg == '/' ? fs::path(xdg) : home_dir() / ".config";
      return base / "Claude" / "claude_desktop_config.json";
    }
    case McpClient::cursor: return home_dir() / ".cursor" / "mcp.json";
  }
  return std::nullopt;
}

std::optional<fs::path> mcp_find_claude_cli() {
  const fs::path home = home_dir();
  for (const fs::path& p :
       {home / ".local/bin/claude", home / ".claude/local/claude", fs::path("/usr/local/bin/claude")}) {
    if (path_exists(p)) return p;
  }
  return std::nullopt;
}

bool mcp_client_installed(McpClient client) {
  switch (client) {
    case McpClient::claude_code: return mcp_find_claude_cli().has_value();
    case McpClient::claude_desktop: return path_exists(mcp_client_config_file(client)->parent_path());
    case McpClient::cursor: return path_exists(home_dir() / ".cursor");
  }
  return false;
}

bool mcp_server_registered(McpClient client) {
  if (client != McpClient::claude_code) return lists_server(*mcp_client_config_file(client));
  auto cli = mcp_find_claude_cli();
  if (!cli) return false;
  if (lists_server(home_dir() / ".claude.json")) return true;
  ProcessCommand c;
  c.program = cli->string();
  c.args = {"mcp", "get", kMcpServerName};
  c.timeout = kClaudeLimit;
  auto ran = process_run(c);
  return ran && ran->success();
}

Result<std::string> mcp_register(McpClient client) { return mcp_register(client, installed_exe_path()); }

Result<std::string> mcp_register(McpClient client, const fs::path& program) {
  auto entry = server_entry(program);
  if (!entry) return make_error(kMcpPathNotText);
  if (client == McpClient::claude_code) return register_claude_code(program);
  return register_in_file(client, *mcp_client_config_file(client), *entry);
}

std::string mcp_config_snippet() { return mcp_config_snippet(installed_exe_path()); }

std::string mcp_config_snippet(const fs::path& program) {
  auto entry = server_entry(program);
  if (!entry) return "";
  Json doc = Json::object();
  doc["mcpServers"][kMcpServerName] = *entry;
  return doc.dump(2);
}

}  // namespace quelt::app
