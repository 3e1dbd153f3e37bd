#include "chats/claude_cli.h"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <variant>

#include "base/context.h"
#include "base/text.h"
#include "chats/child.h"
#include "chats/claude_output.h"
#include "chats/claude_protocol.h"
#include "paths/paths.h"

namespace quelt::chats {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

namespace {

// An executable regular file, links followed.
bool program_file(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

struct ProbeAnswers {
  std::optional<Json> init;
  std::optional<Json> usage;
};

bool probe_done(const ProbeAnswers& a) {
  if (!a.init) return false;
  return json_string_field(*a.init, "subtype") != "success" || a.usage.has_value();
}

// Writes both requests in one write, then keeps the two answers.
asio::awaitable<ProbeAnswers> chat_usage_probe(AsyncChild::InStream& in, AsyncChild::Stream& out) {
  ProbeAnswers answers;
  const std::string requests =
      chat_claude_initialize_request("quelt-probe") + "\n" + chat_claude_get_usage_request("quelt-usage-probe") + "\n";
  boost::system::error_code ec;
  co_await asio::async_write(in, asio::buffer(requests), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return answers;
  std::string buffer;
  for (;;) {
    const size_t n = co_await asio::async_read_until(out, asio::dynamic_buffer(buffer), '\n',
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return answers;
    std::string_view line(buffer.data(), n - 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const Json msg = Json::parse(line, nullptr, false);
    buffer.erase(0, n);
    if (!msg.is_object() || json_string_field(msg, "type") != "control_response") continue;
    const Json response = msg.contains("response") ? msg["response"] : Json();
    const auto id = json_string_field(response, "request_id");
    if (id == "quelt-usage-probe") answers.usage = response;
    if (id == "quelt-probe") answers.init = response;
    if (probe_done(answers)) co_return answers;
  }
}

void probe_judge(messages::ChatProvider& entry, const ProbeAnswers& answers) {
  if (!answers.init) {
    entry.error = "Claude Code stopped before saying who it's signed in as.";
    return;
  }
  if (json_string_field(*answers.init, "subtype") != "success") {
    entry.error = json_string_field(*answers.init, "error").value_or("Claude Code couldn't start.");
    return;
  }
  const Json empty = Json::object();
  chat_claude_init(entry, answers.init->contains("response") ? (*answers.init)["response"] : empty);
  if (answers.usage && json_string_field(*answers.usage, "subtype") == "success") {
    entry.limits = chat_limits_collect(answers.usage->contains("response") ? (*answers.usage)["response"] : empty);
  }
}

}  // namespace

std::optional<fs::path> chat_claude_find() {
  if (const char* given = std::getenv("QUELT_CLAUDE_PATH")) {
    if (program_file(given)) return fs::path(given);
    return std::nullopt;
  }
  const fs::path home = home_dir();
  if (!home.empty() && program_file(home / ".local/bin/claude")) return home / ".local/bin/claude";
  // Where npm puts its global programs: somewhere on PATH.
  const char* path = std::getenv("PATH");
  for (auto dir : text::split_any(path ? path : "", ":")) {
    fs::path candidate = fs::path(std::string(dir)) / "claude";
    if (candidate.is_absolute() && program_file(candidate)) return candidate;
  }
  return std::nullopt;
}

ProcessCommand chat_claude_command(const fs::path& program, const fs::path& cwd,
                                   const std::vector<std::string>& extra) {
  ProcessCommand c;
  c.program = program.string();
  c.args = {"--output-format", "stream-json", "--verbose", "--input-format", "stream-json"};
  c.args.insert(c.args.end(), extra.begin(), extra.end());
  if (!cwd.empty()) c.cwd = cwd;
  c.env = {
      {"CLAUDE_CODE_AUTO_CONNECT_IDE", "0"}, {"CLAUDE_CODE_IDE_SKIP_AUTO_INSTALL", "1"}, {"CLAUDECODE", std::nullopt}};
  c.die_with_parent = true;
  return c;
}

std::vector<std::string> chat_claude_args(const std::optional<std::string>& model, const std::string& mode,
                                          const std::optional<std::string>& session,
                                          const std::optional<fs::path>& self) {
  std::vector<std::string> args = {"--include-partial-messages",           "--permission-prompt-tool", "stdio",
                                   "--allow-dangerously-skip-permissions", "--permission-mode",        mode};
  if (model && !model->empty() && *model != "default") {
    args.push_back("--model");
    args.push_back(*model);
  }
  if (session) {
    args.push_back("--resume");
    args.push_back(*session);
  }
  if (self) {
    const Json config{
        {"mcpServers", {{"quelt", {{"type", "stdio"}, {"command", self->string()}, {"args", Json::array({"mcp"})}}}}}};
    args.push_back("--mcp-config");
    args.push_back(json_compact(config));
  }
  return args;
}

Error chats_context_couldnt_start(const fs::path& program, const std::string& runner_program, const Error& failure) {
  const std::string prefix = "couldn't run " + runner_program + ": ";
  const std::string& why = failure.message;
  Result<void> cause = make_error(why.starts_with(prefix) ? why.substr(prefix.size()) : why);
  return with_context(std::move(cause), "Couldn't start " + program.string()).error();
}

std::optional<fs::path> chat_self_path() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self;
}

messages::ChatProvider chat_provider_fresh() {
  messages::ChatProvider p;
  p.id = "claude";
  p.name = "Claude Code";
  return p;
}

asio::awaitable<messages::ChatProvider> chat_claude_provider_probe(std::chrono::milliseconds limit) {
  messages::ChatProvider entry = chat_provider_fresh();
  const auto program = chat_claude_find();
  if (!program) {
    entry.error = kNotInstalled;
    co_return entry;
  }
  entry.installed = true;
  ProcessCommand command =
      chat_claude_command(*program, home_dir(), {"--settings", "{\"disableAllHooks\":true}", "--strict-mcp-config"});
  command.env.emplace_back("ENABLE_CLAUDEAI_MCP_SERVERS", "false");
  auto ex = co_await asio::this_coro::executor;
  auto child = AsyncChild::start(ex, command, {ChildStdio::kPipe, ChildStdio::kPipe, ChildStdio::kNull});
  if (!child) {
    entry.error = chats_context_couldnt_start(*program, command.program, child.error()).message;
    co_return entry;
  }
  auto in = (*child)->take_in();
  auto out = (*child)->take_out();
  asio::steady_timer timer(ex, limit);
  auto raced = co_await (chat_usage_probe(*in, *out) || timer.async_wait(asio::use_awaitable));
  (*child)->kill_group();
  in.reset();
  out.reset();
  co_await (*child)->wait();
  if (raced.index() == 1) {
    entry.error = "Claude Code took too long to answer.";
    co_return entry;
  }
  probe_judge(entry, std::get<0>(raced));
  co_return entry;
}

}  // namespace quelt::chats
