// The parsed command line: the host options and at most one subcommand with
// its typed fields. Plain values; nothing here knows the parser.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/host_options.h"

namespace quelt::cli {

// Seconds, as the duration words of the command line give them.
using Seconds = uint64_t;

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

// clang-format off
namespace cmd {
struct Setup { bool yes = false; bool json = false; };
struct App { bool install = false; };
struct Support { bool no_window = false; bool json = false; bool test = false; };
struct Status { bool json = false; };
struct Feedback { std::vector<std::string> message; };
struct Mcp {
  std::optional<std::string> machine;
  std::optional<std::string> url;
  std::optional<std::filesystem::path> token_file;
};
struct Agents { std::string action; std::optional<std::string> id; bool json = false; };
struct Restart {};
struct Uninstall { bool everything = false; };
struct Update { std::optional<std::string> version; };
struct Link {
  Seconds grant = 0;
  std::optional<std::string> revoke;  // the empty text when given without an id
  bool list = false;
  bool view_only = false;
  bool no_files = false;
  bool no_clipboard = false;
  bool ask = false;
  bool passkey = false;
  std::optional<std::string> app;
  bool json = false;
  bool tailnet = false;
  bool anywhere = false;
};
struct Remote { std::string action; };
struct Account { std::string action; bool json = false; };
struct Fleet { std::string action; std::optional<std::string> arg; bool json = false; };
struct ViewerProbe {
  std::string target;
  uint64_t seconds = 0;
  std::optional<std::string> token;
  std::optional<std::filesystem::path> token_file;
  bool input = false;
  std::optional<std::filesystem::path> save;
  bool sharp = false;
  std::optional<Point> click;
  std::vector<std::string> controls;
  std::optional<std::string> keys;
};
// One of `token` and `token_file` is given.
struct ViewerSelftest {
  std::string target;
  std::optional<std::string> token;
  std::optional<std::filesystem::path> token_file;
};
struct ViewerCodecs {};
struct ViewerGamepad { uint64_t seconds = 0; std::optional<std::filesystem::path> out; };
struct ViewerConfirm { std::optional<std::filesystem::path> out; };
struct RemoteAddress {};

struct AclAdd {
  std::string matcher;
  bool view_only = false;
  bool no_files = false;
  bool no_clipboard = false;
  bool ask = false;
  std::optional<Seconds> grant;
  std::optional<size_t> at;
};
struct AclRemove { size_t index = 0; };
using AclCommand = std::variant<AclAdd, AclRemove>;

struct Acl { std::optional<AclCommand> command; bool json = false; };
struct Config { std::optional<std::string> key; std::optional<std::string> value; };
struct Log { size_t count = 0; bool json = false; };
struct Viewers { bool json = false; };
struct Kick { std::optional<uint64_t> id; };
struct Requests { bool json = false; };
struct Allow { std::optional<uint64_t> id; };
struct Deny { std::optional<uint64_t> id; };
struct Chat { std::vector<std::string> message; };
struct Mic { std::string action; };
struct Notifications { std::string action; std::optional<std::string> id; };
struct Privacy { std::string state; };
struct Service { std::string action; bool remove_host_rule = false; std::optional<std::string> firewall_scope; };
struct Wake { std::string target; };
struct Nearby {};
struct Token { bool reset = false; bool set = false; };
}  // namespace cmd
// clang-format on

// One variant per subcommand, in the order of the help listing.
using CliCommand =
    std::variant<cmd::Setup, cmd::App, cmd::Support, cmd::Status, cmd::Feedback, cmd::Mcp, cmd::Agents, cmd::Restart,
                 cmd::Uninstall, cmd::Update, cmd::Link, cmd::Remote, cmd::Account, cmd::Fleet, cmd::ViewerProbe,
                 cmd::ViewerSelftest, cmd::ViewerCodecs, cmd::ViewerGamepad, cmd::ViewerConfirm, cmd::RemoteAddress,
                 cmd::Acl, cmd::Config, cmd::Log, cmd::Viewers, cmd::Kick, cmd::Requests, cmd::Allow, cmd::Deny,
                 cmd::Chat, cmd::Mic, cmd::Notifications, cmd::Privacy, cmd::Service, cmd::Wake, cmd::Nearby,
                 cmd::Token>;

// The subcommand's name as typed ("viewer-probe" for ViewerProbe).
const char* command_name(const CliCommand& command);

// The host's options, and the subcommand when one was given.
struct Args : HostOptions {
  std::optional<CliCommand> command;
};

}  // namespace quelt::cli
