#include "cli/grammar.h"

#include <string>
#include <utility>

#include "host/option_defaults.h"
#include "service/service_url.h"

namespace quelt::cli {

const ArgSpec* CommandSpec::arg(const std::string& id) const {
  for (const auto& a : args) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

const CommandSpec* CommandSpec::subcommand(const std::string& sub) const {
  for (const auto& c : subcommands) {
    if (c.name == sub) return &c;
  }
  return nullptr;
}

namespace {

// Small builders so the table below reads like the grammar it is.
// clang-format off
struct A {
  ArgSpec spec;
  A& help(std::string text) { spec.help = std::move(text); return *this; }
  A& def(std::string text) { spec.def = std::move(text); spec.has_default = true; return *this; }
  A& choices(std::vector<std::string> words) { spec.choices = std::move(words); return *this; }
  A& required() { spec.required = true; return *this; }
  A& hidden() { spec.hidden = true; return *this; }
  A& optional_value() { spec.optional_value = true; return *this; }
  A& needs(std::string id) { spec.needs = std::move(id); return *this; }
  A& excludes(std::string id) { spec.excludes = std::move(id); return *this; }
  A& env(std::string name) { spec.env = std::move(name); return *this; }
  operator ArgSpec() const { return spec; }
};
// clang-format on

A make(std::string id, ArgKind kind, std::string name, std::string value_name) {
  A a;
  a.spec.id = std::move(id);
  a.spec.kind = kind;
  a.spec.name = std::move(name);
  a.spec.value_name = std::move(value_name);
  return a;
}
A flag(std::string id, std::string name) { return make(std::move(id), ArgKind::Flag, std::move(name), ""); }
A opt(std::string id, ArgKind kind, std::string name, std::string value_name) {
  return make(std::move(id), kind, std::move(name), std::move(value_name));
}
A pos(std::string id, ArgKind kind, std::string value_name) {
  return make(std::move(id), kind, "", std::move(value_name));
}
A json_flag(std::string help) { return flag("json", "--json").help(std::move(help)); }
A waiting_id() {
  return pos("id", ArgKind::Whole, "ID").help("The connection's id from `quelt requests`; without it, the oldest");
}

CommandSpec command(std::string name, std::string about, std::vector<ArgSpec> args = {}) {
  CommandSpec c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.args = std::move(args);
  return c;
}
const std::string kViewerTools = "Viewer tools";
CommandSpec hidden_command(std::string name, std::string about, std::vector<ArgSpec> args = {}) {
  auto c = command(std::move(name), std::move(about), std::move(args));
  c.hidden = true;
  return c;
}

const std::string kHost{kServiceHost};

std::vector<CommandSpec> setup_to_update() {
  return {
      command("setup", "Guided setup: Tailscale, the background service, the screen and input, then how to connect",
              {flag("yes", "--yes")
                   .help("Non-interactive (for scripts and AI agents): do every step that needs no "
                         "human, then report what's left. Uses sudo only if it needs no password"),
               flag("json", "--json").help("With --yes: print the report as JSON").needs("yes")}),
      command("app", "Open the Quelt app: setup, who's connected, links, settings and more, in a window",
              {flag("install", "--install").help("Just (re)create Quelt's entry in the desktop's application menu")}),
      command("support",
              "Get help from someone: shows a code they type at " + kHost +
                  "/help to see and control this computer, after you allow them. Nothing stays once you stop it",
              {flag("no_window", "--no-window").help("No window: the code and questions in this terminal"),
               flag("json", "--json").help("One JSON line {code, url, http_port, dir}, then wait (scripts and tests)"),
               flag("test", "--test").help("Test mode host (a test pattern, recorded input)").hidden()}),
      command("status", "Show whether the background service is running and what it can do",
              {json_flag("One JSON line of the same facts, for scripts")}),
      command("feedback", "Send feedback to the Quelt developers",
              {pos("message", ArgKind::Words, "MESSAGE").help("What happened or what you'd like, in your own words")}),
      command("mcp",
              "MCP server (stdio) letting an AI agent see and use this computer, or another one on your tailnet; "
              "you watch and can pause, stop or answer it from the viewer. Add it to Claude Code: claude mcp add "
              "quelt -- quelt mcp",
              {opt("machine", ArgKind::Text, "--machine", "MACHINE")
                   .help("Another computer running Quelt, by tailnet name (my-laptop) or full name"),
               opt("url", ArgKind::Text, "--url", "URL")
                   .help("Quelt's address, e.g. http://127.0.0.1:8080 (instead of --machine)"),
               opt("token_file", ArgKind::Path, "--token-file", "TOKEN_FILE")
                   .help("The token file to sign in with (default: this computer's)")}),
      command("agents",
              "Agents from anywhere (MCP over HTTP with OAuth, e.g. Vercel Connect or claude.ai): list the ones you "
              "approved, revoke them, install one for unattended use, or read what they did",
              {pos("action", ArgKind::Text, "ACTION")
                   .choices({"list", "revoke", "install", "uninstall", "log", "verify", "on", "off", "public"})
                   .def("list"),
               pos("id", ArgKind::Text, "ID")
                   .help("A grant's id (revoke; `all` for every one), a client's id (install, uninstall), or "
                         "on/off (public)"),
               json_flag("Print the list as JSON, for scripts")}),
      command("restart", "Restart the background service (viewers reconnect by themselves)"),
      command("uninstall", "Stop the background service and remove it from the programs that start at login",
              {flag("everything", "--everything").help("Remove everything Quelt added except its settings")}),
      command("update", "Install the latest release (and restart the service onto it)",
              {pos("version", ArgKind::Text, "VERSION")
                   .help("Install this release only, even one that isn't newer than this one")}),
  };
}

std::vector<CommandSpec> link_to_fleet() {
  return {
      command(
          "link", "Make a one-time magic link that lets a device in without the token",
          {opt("grant", ArgKind::Duration, "--for", "DURATION")
               .help("How long the access lasts once the link is opened (e.g. 30m, 24h, 7d)")
               .def("24h"),
           opt("revoke", ArgKind::Text, "--revoke", "ID")
               .help("Cut off one device (by the id from --list), or with no id every device let in with a magic "
                     "link, voiding unused links too")
               .optional_value(),
           flag("list", "--list").help("List the devices let in with magic links"),
           flag("view_only", "--view-only").help("Watch only: no mouse, keyboard or controllers"),
           flag("no_files", "--no-files").help("No sending or getting files"),
           flag("no_clipboard", "--no-clipboard").help("No copy and paste"),
           flag("ask", "--ask").help("Ask the person at this computer before each connection"),
           flag("passkey", "--passkey")
               .help("The device must register a passkey (Face ID, Touch ID, a security key) and use it every time"),
           opt("app", ArgKind::Text, "--app", "APP")
               .help("Only this app (its name or desktop-file id): the device sees and uses it alone, filling its "
                     "screen like an app made for it (not available on this computer yet)"),
           flag("json", "--json").help("Print JSON ({url, link_expires, grant_secs, summary}) for scripts and agents"),
           flag("tailnet", "--tailnet")
               .help("Only for devices on your tailnet, at this computer's own address. Without it the link works "
                     "from any network (over WebRTC, end-to-end encrypted; turns on remote access)"),
           flag("anywhere", "--anywhere")
               .help("The default now; kept so older scripts still work")
               .hidden()
               .excludes("tailnet")}),
      command("remote", "Remote access from outside your tailnet (WebRTC via " + kHost + "): on, off or status",
              {pos("action", ArgKind::Text, "ACTION").choices({"on", "off", "status"}).def("status")}),
      command(
          "account",
          "Your computers at " + kHost +
              ": add this one to the account you're signed in to there (a one-time link), or remove it from "
              "every account. `sign-in` signs this computer's Quelt in to the account (through your browser, "
              "where your passkey is), `list` shows the account's computers, `sign-out` forgets it",
          {pos("action", ArgKind::Text, "ACTION").choices({"add", "remove", "sign-in", "list", "sign-out"}).required(),
           json_flag("Print the result as JSON, for scripts")}),
      command(
          "fleet",
          "Tell your " + kHost +
              " account what state this computer is in (model, system, memory, disk, encryption, firewall, "
              "uptime, battery), signed by this computer. Off until you turn it on",
          {pos("action", ArgKind::Text, "ACTION").choices({"on", "off", "status", "report", "manage"}).def("status"),
           pos("arg", ArgKind::Text, "ARG")
               .help("With `manage`: `off` or `status`; otherwise a link to let your account run actions here"),
           json_flag("Print the result as JSON, for scripts")}),
  };
}

ArgSpec token_file_option() {
  return opt("token_file", ArgKind::Path, "--token-file", "TOKEN_FILE")
      .excludes("token")
      .help(
          "Read the access token from this file, `-` for standard input (instead of --token, which other users "
          "can see in the process list)");
}

std::vector<CommandSpec> viewer_tools() {
  std::vector<CommandSpec> tools = {
      hidden_command(
          "viewer-probe",
          "Connect to a computer the way the app's viewer does, without a window, and report what arrived (frames "
          "decoded, delay). For testing the native viewer",
          {pos("target", ArgKind::Text, "TARGET")
               .help("A tailnet name, or a URL like http://127.0.0.1:8080")
               .required(),
           opt("seconds", ArgKind::Whole, "--seconds", "SECONDS").def(std::string(kDefaultProbeSeconds)),
           opt("token", ArgKind::Text, "--token", "TOKEN").help("The host's access token (`quelt token` there)"),
           token_file_option(),
           flag("input", "--input").help("Also send a pointer move and Super+Tab (to a test host: they're real input)"),
           opt("save", ArgKind::Path, "--save", "SAVE").help("Save the last picture of the first display as a PNG"),
           flag("sharp", "--sharp").help("Also turn sharp text on for a few seconds (shared by everyone viewing)"),
           opt("click", ArgKind::Point, "--click", "CLICK")
               .help("Click once at x,y (0..1 of the first display) when connected"),
           opt("controls", ArgKind::Repeat, "--control", "CONTROLS")
               .help("Send this control message (JSON) once connected; repeatable"),
           opt("keys", ArgKind::Text, "--keys", "KEYS")
               .help("Type this, key by key (`{wait:N}` pauses; \\n is Return, \\t is Tab)")}),
      hidden_command(
          "viewer-selftest", "Drives every native-viewer feature against a `quelt --test` host and checks it",
          {pos("target", ArgKind::Text, "TARGET").help("The test host, e.g. http://localhost:8080").required(),
           opt("token", ArgKind::Text, "--token", "TOKEN").help("The host's access token"), token_file_option()}),
      hidden_command("viewer-codecs",
                     "The codecs the native viewer offers on this computer (each checked by decoding)"),
      hidden_command("viewer-gamepad", "Prints what the native viewer reads from game controllers here, for a while",
                     {opt("seconds", ArgKind::Whole, "--seconds", "SECONDS").def(std::string(kDefaultGamepadSeconds)),
                      opt("out", ArgKind::Path, "--out", "OUT").help("Write to this file instead of the terminal")}),
      hidden_command("viewer-confirm",
                     "Shows the passkey confirmation (the system's authentication prompt) and says what came of it",
                     {opt("out", ArgKind::Path, "--out", "OUT").help("Write the result to this file too")}),
  };
  // The two that the README and scripts/run.sh give are listed, under a heading of their own.
  for (auto& c : tools) {
    if (c.name != "viewer-probe" && c.name != "viewer-selftest") continue;
    c.hidden = false;
    c.group = kViewerTools;
  }
  return tools;
}

std::vector<CommandSpec> address_rules_settings_log() {
  auto acl = command("acl", "Access rules for directory sign-in (SSO, LDAP): who gets in, and what they may do",
                     {json_flag("Print the rules as JSON, for scripts")});
  acl.subcommands = {
      command("add", "Add a rule at the end (or at --at): an email, @domain, group:name or *",
              {pos("matcher", ArgKind::Text, "MATCH").required(), flag("view_only", "--view-only"),
               flag("no_files", "--no-files"), flag("no_clipboard", "--no-clipboard"),
               flag("ask", "--ask").help("Ask the person at the computer each time"),
               opt("grant", ArgKind::Duration, "--for", "DURATION").help("How long a sign-in lasts (default 24h)"),
               opt("at", ArgKind::Size, "--at", "AT").help("Position (0 = first); rules are checked in order")}),
      command("remove", "Remove the rule at this position (see quelt acl)",
              {pos("index", ArgKind::Size, "INDEX").required()}),
  };
  return {
      hidden_command("remote-address",
                     "Prints this computer's remote-access address (`…/app/#r=key`), for viewer-probe"),
      std::move(acl),
      command("config", "Show or change settings (no arguments: list them all)",
              {pos("key", ArgKind::Text, "KEY")
                   .help("A setting's name, as `quelt config` lists them: ask-guests, ask-everyone, nearby, record, "
                         "bind, name, relay, the oidc-… and ldap-… sign-in keys and more. Alone: show its value"),
               pos("value", ArgKind::Text, "VALUE").help("Its new value (on/off for switches)")}),
      command("log", "Connection history: who connected, when, how, and for how long",
              {opt("count", ArgKind::Size, "-n", "COUNT")
                   .help("How many of the latest connections to show")
                   .def(std::string(kDefaultLogCount)),
               json_flag("One JSON line a connection, for scripts")}),
  };
}

std::vector<CommandSpec> viewers_to_token() {
  return {
      command("viewers", "Who's connected right now", {json_flag("Print the list as JSON, for scripts")}),
      command(
          "kick", "End a session (by the id from `quelt viewers`), or every one",
          {pos("id", ArgKind::Whole, "ID").help("The session's id from `quelt viewers`; without it, every session")}),
      command("requests", "Connections waiting to be allowed (see `quelt config ask-guests`)",
              {json_flag("Print the list as JSON, for scripts")}),
      command("allow", "Let a waiting connection in (the oldest, without an id)", {waiting_id()}),
      command("deny", "Turn a waiting connection away (the oldest, without an id)", {waiting_id()}),
      command("chat", "Send a message to everyone viewing",
              {pos("message", ArgKind::Words, "MESSAGE").help("The message; its words are sent joined by spaces")}),
      command("mic",
              "Viewers' microphones on this computer (a virtual microphone of the sound server): status, or "
              "install what they need",
              {pos("action", ArgKind::Text, "ACTION").choices({"status", "install", "uninstall"}).def("status")}),
      command("notifications",
              "Devices that get notifications (turned on in each device's viewer): list, test, or turn one off",
              {pos("action", ArgKind::Text, "ACTION").choices({"list", "test", "off"}).def("list"),
               pos("id", ArgKind::Text, "ID").help("A device's id (from the list)")}),
      command("privacy", "Blank this screen and block local input while viewed: on or off",
              {pos("state", ArgKind::Text, "STATE").choices({"on", "off"}).required()}),
      command("service",
              "The sign-in screen service (a system unit running as root): lets viewers see and use the login "
              "screen before anyone signs in. Install or remove it (needs an administrator's password; `quelt "
              "setup` asks for you)",
              {pos("action", ArgKind::Text, "ACTION").choices({"install", "uninstall", "status"}).def("status"),
               flag("remove_host_rule", "--remove-host-rule")
                   .help("Full uninstall only: also remove the installed program's firewall rule")
                   .hidden(),
               opt("firewall_scope", ArgKind::Text, "--firewall-scope", "FIREWALL_SCOPE")
                   .choices({"tailscale", "loopback", "any"})
                   .help("Classified before elevation. The elevated install does not read settings")
                   .hidden()}),
      command("wake", "Wake a machine with Wake-on-LAN, by a MAC address or a tailnet name seen before",
              {pos("target", ArgKind::Text, "TARGET")
                   .help("A MAC address (aa:bb:cc:dd:ee:ff), or the tailnet name of a computer this one has seen")
                   .required()}),
      command("nearby", "List the Quelt computers on this network (quelt config nearby off hides this one)"),
      command(
          "token", "Show the access token for devices outside your tailnet",
          {flag("reset", "--reset").help("Replace it with a new one; devices using the old token must sign in again"),
           flag("set", "--set")
               .help("Choose the token yourself (asked for without echo, or read from stdin)")
               .excludes("reset")}),
  };
}

std::vector<ArgSpec> host_options() {
  return {
      opt("http_port", ArgKind::Port, "--http-port", "HTTP_PORT")
          .help("Port for the web client (TCP)")
          .def(std::string(kDefaultHttpPort)),
      opt("https_port", ArgKind::Port, "--https-port", "HTTPS_PORT")
          .help("Also serve the web client here when it's free, so links need no port (standard HTTPS). 0 turns it "
                "off. Only with TLS; on Linux `quelt setup` uses `tailscale serve`")
          .def(std::string(kDefaultHttpsPort)),
      opt("wt_port", ArgKind::Port, "--wt-port", "WT_PORT")
          .help("Port for WebTransport (UDP)")
          .def(std::string(kDefaultWtPort)),
      opt("bind", ArgKind::Split, "--bind", "ADDR")
          .help("Addresses to listen on, for the web client and WebTransport. Repeat the flag or separate addresses "
                "with commas (`127.0.0.1,100.64.0.2`). `tailscale` uses this machine's Tailscale addresses and fails "
                "if Tailscale isn't running. Default: `0.0.0.0`. Ports below 1024 (443 too) need root or "
                "`CAP_NET_BIND_SERVICE`. When set, overrides `quelt config bind`"),
      opt("fps", ArgKind::Int32, "--fps", "FPS")
          .help("Capture frame rate cap. Viewers get 60, or up to 120 on a fast screen with a hardware encoder "
                "(OpenH264 stays at 60)")
          .def(std::string(kDefaultFps)),
      opt("mbps", ArgKind::Int32, "--mbps", "MBPS").help("Target bitrate in Mbps").def(std::string(kDefaultMbps)),
      opt("scale", ArgKind::Float, "--scale", "SCALE")
          .help("Output scale relative to the display's native pixel size")
          .def(std::string(kDefaultScale)),
      opt("cert", ArgKind::Path, "--cert", "CERT")
          .help(
              "TLS certificate (PEM). Defaults to an automatic `tailscale cert` for this computer when Tailscale HTTPS "
              "is enabled; without any, the web client is served over plain HTTP, which browsers only treat as "
              "secure on localhost")
          .needs("key"),
      opt("key", ArgKind::Path, "--key", "KEY").help("The private key (PEM) of the --cert certificate").needs("cert"),
      opt("wt_host", ArgKind::Text, "--wt-host", "WT_HOST")
          .help("Host the browser should connect WebTransport to, when it differs from the page's host (e.g. page "
                "served through a tunnel, video direct over the LAN). QUELT_WT_HOST sets it too, for a host started "
                "by the background service")
          .env("QUELT_WT_HOST"),
      flag("test", "--test")
          .help("Test mode: a generated test pattern instead of screen capture, recorded input, an in-memory "
                "clipboard, no Tailscale, and /test/* hooks. Never touches the real desktop"),
      opt("downloads_dir", ArgKind::Path, "--downloads-dir", "DOWNLOADS_DIR")
          .help("Where received files are saved (default ~/Downloads)"),
      opt("web_dir", ArgKind::Path, "--web-dir", "WEB_DIR")
          .help("Web client files. Defaults to the installed copy next to the binary, or the source tree"),
      opt("token_file", ArgKind::Path, "--token-file", "TOKEN_FILE")
          .help("Access token file; created with a random token on first run")
          .def(default_token_file_text()),
      opt("log_dir", ArgKind::Path, "--log-dir", "LOG_DIR")
          .help("Where host.log and client.log (forwarded from browsers) are written. Defaults to "
                "~/.local/state/quelt/logs (under $XDG_STATE_HOME when set) when installed, or logs/ in the source "
                "tree"),
  };
}

CommandSpec build() {
  CommandSpec top = command(kCommandName, kAbout, host_options());
  for (auto* group :
       {&setup_to_update, &link_to_fleet, &viewer_tools, &address_rules_settings_log, &viewers_to_token}) {
    for (auto& c : (*group)()) top.subcommands.push_back(std::move(c));
  }
  return top;
}

}  // namespace

const CommandSpec& cli_grammar() {
  static const CommandSpec grammar = build();
  return grammar;
}

}  // namespace quelt::cli
