#include "selftest/mcp_call.h"

#include <nlohmann/json.hpp>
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
  // All three lines at once: the server answers them in order, and the
  // child is ended by the time limit when it doesn't stop at end of input.
  cmd.input = mcp_call_input();
  cmd.timeout = limit;
  auto ran = process_run(cmd);
  if (!ran) return std::nullopt;
  return mcp_confirm_answer(ran->out);
}

}  // namespace quelt::selftest
