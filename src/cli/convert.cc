#include <optional>
#include <utility>

#include "cli/matches.h"
#include "cli/values.h"

namespace quelt::cli {

namespace {

// Reads fields in order; the first one without a stored value is the error.
class Conv {
 public:
  explicit Conv(const Matches& m) : m_(m) {}

  bool flag(const std::string& id) {
    auto v = one(id);
    return v && *v == "true";
  }
  std::string text(const std::string& id) { return one(id).value_or(""); }
  std::optional<std::string> opt_text(const std::string& id) { return optional(id); }
  std::vector<std::string> list(const std::string& id) {
    auto it = m_.values.find(id);
    return it == m_.values.end() ? std::vector<std::string>{} : it->second;
  }
  std::filesystem::path path(const std::string& id) { return one(id).value_or(""); }
  std::optional<std::filesystem::path> opt_path(const std::string& id) {
    auto v = optional(id);
    if (!v) return std::nullopt;
    return std::filesystem::path(*v);
  }
  template <class T>
  T number(const std::string& id, Result<T> (*read)(std::string_view)) {
    auto v = one(id);
    if (!v) return T{};
    return read_or_fail(id, *v, read).value_or(T{});
  }
  template <class T>
  std::optional<T> opt_number(const std::string& id, Result<T> (*read)(std::string_view)) {
    auto v = optional(id);
    if (!v) return std::nullopt;
    return read_or_fail(id, *v, read);
  }

  std::optional<Error> error;

 private:
  std::optional<std::string> optional(const std::string& id) {
    auto it = m_.values.find(id);
    if (it == m_.values.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
  }
  std::optional<std::string> one(const std::string& id) {
    auto v = optional(id);
    if (!v && !error) error = make_error("the following required argument was not provided: " + id);
    return v;
  }
  template <class T>
  std::optional<T> read_or_fail(const std::string& id, const std::string& text, Result<T> (*read)(std::string_view)) {
    auto r = read(text);
    if (r) return *r;
    if (!error) error = make_error("invalid value '" + text + "' for '" + id + "': " + r.message());
    return std::nullopt;
  }

  const Matches& m_;
};

// The grammar keeps the two ways to give the token apart; one is needed.
void token_needed(Conv& c, const std::optional<std::string>& token, const std::optional<std::filesystem::path>& file) {
  if (c.error || token || file) return;
  c.error = make_error(
      "the following required argument was not provided: --token <TOKEN> or --token-file "
      "<TOKEN_FILE>");
}

template <class T>
Result<CliCommand> done(Conv& c, T value) {
  if (c.error) return *c.error;
  return CliCommand(std::move(value));
}

Result<cmd::AclCommand> acl_command(const Matches& m) {
  Conv c(m);
  if (m.name == "add") {
    cmd::AclAdd v;
    v.matcher = c.text("matcher");
    v.view_only = c.flag("view_only");
    v.no_files = c.flag("no_files");
    v.no_clipboard = c.flag("no_clipboard");
    v.ask = c.flag("ask");
    v.grant = c.opt_number<Seconds>("grant", duration_parse);
    v.at = c.opt_number<size_t>("at", read_size);
    if (c.error) return *c.error;
    return cmd::AclCommand(v);
  }
  if (m.name == "remove") {
    cmd::AclRemove v;
    v.index = c.number<size_t>("index", read_size);
    if (c.error) return *c.error;
    return cmd::AclCommand(v);
  }
  return make_error("the subcommand '" + m.name + "' wasn't recognized");
}

using Converter = Result<CliCommand> (*)(const Matches&);

struct Entry {
  const char* name;
  Converter convert;
};

// One converter per subcommand, in help order; each reads its fields in the
// grammar's order.
// clang-format off
const Entry kConverters[] = {
    {"setup", [](const Matches& m) { Conv c(m); cmd::Setup v; v.yes = c.flag("yes"); v.json = c.flag("json"); return done(c, v); }},
    {"app", [](const Matches& m) { Conv c(m); cmd::App v; v.install = c.flag("install"); return done(c, v); }},
    {"support", [](const Matches& m) {
       Conv c(m); cmd::Support v;
       v.no_window = c.flag("no_window"); v.json = c.flag("json"); v.test = c.flag("test");
       return done(c, v); }},
    {"status", [](const Matches& m) { Conv c(m); cmd::Status v; v.json = c.flag("json"); return done(c, v); }},
    {"feedback", [](const Matches& m) { Conv c(m); cmd::Feedback v; v.message = c.list("message"); return done(c, v); }},
    {"mcp", [](const Matches& m) {
       Conv c(m); cmd::Mcp v;
       v.machine = c.opt_text("machine"); v.url = c.opt_text("url"); v.token_file = c.opt_path("token_file");
       return done(c, v); }},
    {"agents", [](const Matches& m) {
       Conv c(m); cmd::Agents v;
       v.action = c.text("action"); v.id = c.opt_text("id"); v.json = c.flag("json");
       return done(c, v); }},
    {"restart", [](const Matches& m) { Conv c(m); return done(c, cmd::Restart{}); }},
    {"uninstall", [](const Matches& m) { Conv c(m); cmd::Uninstall v; v.everything = c.flag("everything"); return done(c, v); }},
    {"update", [](const Matches& m) { Conv c(m); cmd::Update v; v.version = c.opt_text("version"); return done(c, v); }},
    {"link", [](const Matches& m) {
       Conv c(m); cmd::Link v;
       v.grant = c.number<Seconds>("grant", duration_parse);
       v.revoke = c.opt_text("revoke");
       v.list = c.flag("list"); v.view_only = c.flag("view_only"); v.no_files = c.flag("no_files");
       v.no_clipboard = c.flag("no_clipboard"); v.ask = c.flag("ask"); v.passkey = c.flag("passkey");
       v.app = c.opt_text("app");
       v.json = c.flag("json"); v.tailnet = c.flag("tailnet"); v.anywhere = c.flag("anywhere");
       return done(c, v); }},
    {"remote", [](const Matches& m) { Conv c(m); cmd::Remote v; v.action = c.text("action"); return done(c, v); }},
    {"account", [](const Matches& m) {
       Conv c(m); cmd::Account v; v.action = c.text("action"); v.json = c.flag("json"); return done(c, v); }},
    {"fleet", [](const Matches& m) {
       Conv c(m); cmd::Fleet v;
       v.action = c.text("action"); v.arg = c.opt_text("arg"); v.json = c.flag("json");
       return done(c, v); }},
    {"viewer-probe", [](const Matches& m) {
       Conv c(m); cmd::ViewerProbe v;
       v.target = c.text("target");
       v.seconds = c.number<uint64_t>("seconds", read_whole);
       v.token = c.opt_text("token");
       v.token_file = c.opt_path("token_file");
       v.input = c.flag("input");
       v.save = c.opt_path("save");
       v.sharp = c.flag("sharp");
       v.click = c.opt_number<Point>("click", point_parse);
       v.controls = c.list("controls");
       v.keys = c.opt_text("keys");
       return done(c, v); }},
    {"viewer-selftest", [](const Matches& m) {
       Conv c(m); cmd::ViewerSelftest v;
       v.target = c.text("target");
       v.token = c.opt_text("token");
       v.token_file = c.opt_path("token_file");
       token_needed(c, v.token, v.token_file);
       return done(c, v); }},
    {"viewer-codecs", [](const Matches& m) { Conv c(m); return done(c, cmd::ViewerCodecs{}); }},
    {"viewer-gamepad", [](const Matches& m) {
       Conv c(m); cmd::ViewerGamepad v;
       v.seconds = c.number<uint64_t>("seconds", read_whole); v.out = c.opt_path("out");
       return done(c, v); }},
    {"viewer-confirm", [](const Matches& m) { Conv c(m); cmd::ViewerConfirm v; v.out = c.opt_path("out"); return done(c, v); }},
    {"remote-address", [](const Matches& m) { Conv c(m); return done(c, cmd::RemoteAddress{}); }},
    {"acl", [](const Matches& m) -> Result<CliCommand> {
       cmd::Acl v;
       if (m.subcommand && (m.subcommand->name == "add" || m.subcommand->name == "remove")) {
         auto nested = acl_command(*m.subcommand);
         if (!nested) return nested.error();
         v.command = std::move(*nested);
       }
       Conv c(m);
       v.json = c.flag("json");
       return done(c, v); }},
    {"config", [](const Matches& m) {
       Conv c(m); cmd::Config v; v.key = c.opt_text("key"); v.value = c.opt_text("value"); return done(c, v); }},
    {"log", [](const Matches& m) {
       Conv c(m); cmd::Log v; v.count = c.number<size_t>("count", read_size); v.json = c.flag("json");
       return done(c, v); }},
    {"viewers", [](const Matches& m) { Conv c(m); cmd::Viewers v; v.json = c.flag("json"); return done(c, v); }},
    {"kick", [](const Matches& m) { Conv c(m); cmd::Kick v; v.id = c.opt_number<uint64_t>("id", read_whole); return done(c, v); }},
    {"requests", [](const Matches& m) { Conv c(m); cmd::Requests v; v.json = c.flag("json"); return done(c, v); }},
    {"allow", [](const Matches& m) { Conv c(m); cmd::Allow v; v.id = c.opt_number<uint64_t>("id", read_whole); return done(c, v); }},
    {"deny", [](const Matches& m) { Conv c(m); cmd::Deny v; v.id = c.opt_number<uint64_t>("id", read_whole); return done(c, v); }},
    {"chat", [](const Matches& m) { Conv c(m); cmd::Chat v; v.message = c.list("message"); return done(c, v); }},
    {"mic", [](const Matches& m) { Conv c(m); cmd::Mic v; v.action = c.text("action"); return done(c, v); }},
    {"notifications", [](const Matches& m) {
       Conv c(m); cmd::Notifications v; v.action = c.text("action"); v.id = c.opt_text("id"); return done(c, v); }},
    {"privacy", [](const Matches& m) { Conv c(m); cmd::Privacy v; v.state = c.text("state"); return done(c, v); }},
    {"service", [](const Matches& m) {
       Conv c(m); cmd::Service v;
       v.action = c.text("action"); v.remove_host_rule = c.flag("remove_host_rule");
       v.firewall_scope = c.opt_text("firewall_scope");
       return done(c, v); }},
    {"wake", [](const Matches& m) { Conv c(m); cmd::Wake v; v.target = c.text("target"); return done(c, v); }},
    {"nearby", [](const Matches& m) { Conv c(m); return done(c, cmd::Nearby{}); }},
    {"token", [](const Matches& m) {
       Conv c(m); cmd::Token v; v.reset = c.flag("reset"); v.set = c.flag("set"); return done(c, v); }},
};
// clang-format on

static_assert(std::size(kConverters) == std::variant_size_v<CliCommand>);

}  // namespace

const char* command_name(const CliCommand& command) { return kConverters[command.index()].name; }

Result<CliCommand> cli_command_from_matches(const Matches* matches) {
  if (matches == nullptr) return make_error("a subcommand is required but one was not provided");
  for (const auto& e : kConverters) {
    if (matches->name == e.name) return e.convert(*matches);
  }
  return make_error("the subcommand '" + matches->name + "' wasn't recognized");
}

Result<Args> cli_from_matches(const Matches& matches) {
  Args args;
  if (matches.subcommand) {
    bool known = false;
    for (const auto& e : kConverters) known = known || matches.subcommand->name == e.name;
    if (known) {
      auto command = cli_command_from_matches(matches.subcommand.get());
      if (!command) return command.error();
      args.command = std::move(*command);
    }
  }
  Conv c(matches);
  args.http_port = c.number<uint16_t>("http_port", read_port);
  args.https_port = c.number<uint16_t>("https_port", read_port);
  args.wt_port = c.number<uint16_t>("wt_port", read_port);
  args.bind = c.list("bind");
  args.fps = c.number<int32_t>("fps", read_int32);
  args.mbps = c.number<int32_t>("mbps", read_int32);
  args.scale = c.number<double>("scale", read_float);
  args.cert = c.opt_path("cert");
  args.key = c.opt_path("key");
  args.wt_host = c.opt_text("wt_host");
  args.test = c.flag("test");
  args.downloads_dir = c.opt_path("downloads_dir");
  args.web_dir = c.opt_path("web_dir");
  args.token_file = c.path("token_file");
  args.log_dir = c.opt_path("log_dir");
  if (c.error) return *c.error;
  return args;
}

}  // namespace quelt::cli
