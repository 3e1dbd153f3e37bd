#include "selftest/mcp_call.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <system_error>

#include "base/text.h"
#include "platform/process.h"

namespace quelt::selftest {

namespace fs = std::filesystem;

std::string mcp_call_input() {
  return R"j({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"selftest","version":"1"}}})j"
         "\n"
         R"j({"jsonrpc":"2.0","method":"notifications/initialized"})j"
         "\n"
         R"j({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"confirm","arguments":{"action":"Send the report (a self-test)"}}})j"
         "\n";
}

std::optional<std::string> mcp_confirm_answer(std::string_view output) {
  // The first line answers the initialization; it must at least be text.
  const size_t first_end = output.find('\n');
  if (first_end == std::string_view::npos || !text::utf8_valid(output.substr(0, first_end))) return std::nullopt;
  size_t pos = first_end + 1;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    auto line = nlohmann::json::parse(output.substr(pos, end - pos), nullptr, false);
    pos = end + 1;
    if (line.is_discarded() || !line.is_object()) continue;
    auto id = line.find("id");
    if (id == line.end() || !id->is_number_integer() || id->get<int64_t>() != 2) continue;
    const auto* text = line.contains("result") ? &line["result"] : nullptr;
    if (!text || !text->is_object() || !text->contains("content")) return std::nullopt;
    const auto& content = (*text)["content"];
    if (!content.is_array() || content.empty() || !content[0].is_object()) return std::nullopt;
    auto t = content[0].find("text");
    if (t == content[0].end() || !t->is_string()) return std::nullopt;
    return t->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> selftest_mcp_call(const std::string& url, const fs::path& token_file,
                                             std::chrono::seconds limit) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    fs::remove(token_file, ec);
    return std::nullopt;
  }
  return mcp_call_program(self, url, token_file, limit);
}

std::optional<std::string> mcp_call_program(const fs::path& program, const std::string& url, const fs::path& token_file,
                                            std::chrono::seconds limit) {
  struct Remove {
    const fs::path& path;
    ~Remove() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } remove{token_file};
  ProcessCommand cmd;
  cmd.program = program.string();
  cmd.args = {"mcp", "--url", url, "--token-file", token_file.string()};
  auto started = process_start(cmd, {ChildStdio::kPipe, ChildStdio::kPipe, ChildStdio::kNull});
  if (!started) return std::nullopt;
  ChildProcess child = std::move(*started);
  struct Stop {
    ChildProcess& child;
    ~Stop() {
      child.in().reset();
      child.kill_and_wait();
    }
  } stop{child};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The input stays open until the answer came: the server drops replies
  // still being worked on when its input ends.
  auto send = [&](std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::send(child.in().get(), text.data(), text.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  };
  std::string output;
  auto read_more = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{child.out().get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[8192];
    ssize_t n = ::read(child.out().get(), buf, sizeof buf);
    if (n <= 0) return false;
    output.append(buf, static_cast<size_t>(n));
    return true;
  };
  const std::string input = mcp_call_input();
  const size_t first = input.find('\n') + 1;
  if (!send(std::string_view(input).substr(0, first))) return std::nullopt;
  while (output.find('\n') == std::string::npos) {
    if (!read_more()) return std::nullopt;
  }
  if (!send(std::string_view(input).substr(first))) return std::nullopt;
  for (;;) {
    if (auto answer = mcp_confirm_answer(output)) return answer;
    if (!read_more()) return std::nullopt;
  }
}

}  // namespace quelt::selftest
