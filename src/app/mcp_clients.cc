#include "app/mcp_clients.h"

#include <sys/stat.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/host_actions_launch.h"
#include "base/atomic_file.h"
#include "base/text.h"
#include "paths/paths.h"
#include "platform/process.h"

namespace quelt::app {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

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

// The file's JSON when it reads and parses; nothing otherwise.
std::optional<Json> read_json(const fs::path& path) {
  auto read = read_file(path);
  if (!read.bytes) return std::nullopt;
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
  auto ran = process_run(c);
  if (!ran) return ran.error();
  if (ran->exit_code == 0 && ran->success())
    return std::string("Added to Claude Code. New sessions can use this computer.");
  const std::string err = text::utf8_lossy(ran->err);
  if (err.find("already exists") != std::string::npos)
    return std::string("Added to Claude Code. New sessions can use this computer.");
  return make_error(std::string(text::trim(err)));
}

Result<std::string> register_in_file(McpClient client, const fs::path& path, const Json& entry) {
  Json doc = Json::object();
  auto read = read_file(path);
  if (!read.bytes && !read.failure.missing) return make_error(read.failure.message);
  if (read.bytes) {
    doc = Json::parse(*read.bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
      return make_error(path.string() + " isn't a JSON object; fix or remove it first");
  }
  Json& servers = doc["mcpServers"];  // appended when missing, kept in its place otherwise
  if (!servers.is_object()) servers = Json::object();
  servers[kMcpServerName] = entry;  // replaced in its place, or appended

  AtomicWriteOptions options;
  options.mode = 0600;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) options.mode = st.st_mode & 07777;
  if (path.has_parent_path()) {
    if (auto made = create_dirs(path.parent_path()); !made) return made.error();
  }
  if (auto written = write_file_atomic(path, doc.dump(2), options); !written) return written.error();
  return "Added to " + std::string(mcp_client_name(client)) + ". Restart it to pick Quelt up.";
}

}  // namespace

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
      const fs::path base = xdg != nullptr && *xdg != '\0' ? fs::path(xdg) : home_dir() / ".config";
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
