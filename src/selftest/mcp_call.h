// One question to this program's own MCP server, as the self-test asks it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::selftest {

// Runs `<this program> mcp --url <url> --token-file <file>`, initializes,
// calls the "confirm" tool and gives the text of its answer; nothing on any
// failure. The child is ended once answered or after `limit`; the token
// file is deleted in every case.
std::optional<std::string> selftest_mcp_call(const std::string& url, const std::filesystem::path& token_file,
                                             std::chrono::seconds limit = std::chrono::seconds(30));

// The same with another program in place of this one.
std::optional<std::string> mcp_call_program(const std::filesystem::path& program, const std::string& url,
                                            const std::filesystem::path& token_file, std::chrono::seconds limit);

// The lines written to the server, in order.
std::string mcp_call_input();

// result.content[0].text of the first line that is JSON with the id 2.
std::optional<std::string> mcp_confirm_answer(std::string_view output);

}  // namespace quelt::selftest
