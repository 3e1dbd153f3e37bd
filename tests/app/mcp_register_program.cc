// Registers this program's MCP server in one client as the app's job does,
// for tests: `mcp_register_program cursor|desktop|code`; the outcome's text
// on standard output, or the error on standard error and status 1.
#include <cstdio>
#include <string_view>

#include "app/mcp_clients.h"

int main(int argc, char** argv) {
  using quelt::app::McpClient;
  const std::string_view which = argc > 1 ? argv[1] : "";
  const McpClient client = which == "code"      ? McpClient::claude_code
                           : which == "desktop" ? McpClient::claude_desktop
                                                : McpClient::cursor;
  auto r = quelt::app::mcp_register(client);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.message().c_str());
    return 1;
  }
  std::printf("%s\n", r->c_str());
  return 0;
}
