#include "cli/parse.h"

#include <gtest/gtest.h>

#include <sstream>

#include <functional>

#include "cli/grammar.h"
#include "host/option_defaults.h"
#include "paths/paths.h"
#include "settings/forward_address.h"
#include "testing/temp_dir.h"

namespace quelt::cli {
namespace {

ParseOutcome parse(std::vector<std::string> words) {
  words.insert(words.begin(), "/usr/bin/quelt");
  return cli_parse(words);
}

Args parsed(std::vector<std::string> words) {
  auto out = parse(words);
  if (auto* e = std::get_if<ParseExit>(&out)) {
    ADD_FAILURE() << "refused: " << e->err;
    return Args{};
  }
  return std::get<Args>(out);
}

template <class T>
T command(std::vector<std::string> words) {
  Args a = parsed(std::move(words));
  if (!a.command || !std::holds_alternative<T>(*a.command)) {
    ADD_FAILURE() << "wrong or no subcommand";
    return T{};
  }
  return std::get<T>(*a.command);
}

TEST(Parse, NothingGivenMeansTheHostWithDefaults) {
  Args a = parsed({});
  EXPECT_FALSE(a.command);
  EXPECT_EQ(a.http_port, 8080);
  EXPECT_EQ(a.https_port, 443);
  EXPECT_EQ(a.wt_port, 4433);
  EXPECT_TRUE(a.bind.empty());
  EXPECT_EQ(a.fps, 120);
  EXPECT_EQ(a.mbps, 30);
  EXPECT_EQ(a.scale, 1.0);
  EXPECT_FALSE(a.test);
  EXPECT_EQ(a.token_file, token_file_path());
  EXPECT_FALSE(a.cert || a.key || a.downloads_dir || a.web_dir || a.log_dir);
}

TEST(Parse, HostOptions) {
  Args a = parsed({"--http-port", "9000", "status"});
  EXPECT_EQ(a.http_port, 9000);
  EXPECT_TRUE(std::holds_alternative<cmd::Status>(*a.command));
  EXPECT_EQ(parsed({"--http-port=9000"}).http_port, 9000);
  EXPECT_EQ(parsed({"--https-port", "0"}).https_port, 0);
  EXPECT_EQ(parsed({"--fps=-5"}).fps, -5);
  EXPECT_EQ(parsed({"--mbps", "0"}).mbps, 0);
  EXPECT_EQ(parsed({"--scale", "0.5"}).scale, 0.5);
  EXPECT_EQ(parsed({"--scale", "1e0"}).scale, 1.0);
  EXPECT_EQ(parsed({"--bind", "127.0.0.1,100.64.0.2", "--bind", "tailscale"}).bind,
            (std::vector<std::string>{"127.0.0.1", "100.64.0.2", "tailscale"}));
  Args tls = parsed({"--cert", "c.pem", "--key", "k.pem", "--test"});
  EXPECT_EQ(tls.cert, std::filesystem::path("c.pem"));
  EXPECT_EQ(tls.key, std::filesystem::path("k.pem"));
  EXPECT_TRUE(tls.test);
}

TEST(Parse, WtHostFromTheEnvironmentUnlessGiven) {
  testing::ScopedEnv env("QUELT_WT_HOST", "lan-box");
  EXPECT_EQ(parsed({}).wt_host, "lan-box");
  EXPECT_EQ(parsed({"--wt-host", "other"}).wt_host, "other");
}

TEST(Parse, SubcommandFields) {
  EXPECT_FALSE(command<cmd::Kick>({"kick"}).id);
  EXPECT_EQ(command<cmd::Kick>({"kick", "7"}).id, 7u);
  EXPECT_TRUE(command<cmd::Chat>({"chat"}).message.empty());
  EXPECT_EQ(command<cmd::Chat>({"chat", "see", "you", "soon"}).message,
            (std::vector<std::string>{"see", "you", "soon"}));
  EXPECT_EQ(command<cmd::Chat>({"chat", "--", "-5", "outside"}).message, (std::vector<std::string>{"-5", "outside"}));
  EXPECT_EQ(command<cmd::Mic>({"mic"}).action, "status");
  auto n = command<cmd::Notifications>({"notifications"});
  EXPECT_EQ(n.action, "list");
  EXPECT_FALSE(n.id);
  auto off = command<cmd::Notifications>({"notifications", "off", "3f2a"});
  EXPECT_EQ(off.id, "3f2a");
  auto svc = command<cmd::Service>({"service", "install", "--firewall-scope", "loopback"});
  EXPECT_EQ(svc.action, "install");
  EXPECT_EQ(svc.firewall_scope, "loopback");
  EXPECT_FALSE(command<cmd::Service>({"service"}).remove_host_rule);

  auto acl = command<cmd::Acl>({"acl"});
  EXPECT_FALSE(acl.command);
  EXPECT_FALSE(acl.json);
  auto rm = command<cmd::Acl>({"acl", "remove", "2"});
  EXPECT_EQ(std::get<cmd::AclRemove>(*rm.command).index, 2u);
  auto add = command<cmd::Acl>({"acl", "--json", "add", "*", "--for", "8h", "--at", "0"});
  EXPECT_TRUE(add.json);
  const auto& rule = std::get<cmd::AclAdd>(*add.command);
  EXPECT_EQ(rule.matcher, "*");
  EXPECT_EQ(rule.grant, 28800u);
  EXPECT_EQ(rule.at, 0u);
  EXPECT_FALSE(rule.view_only || rule.no_files || rule.no_clipboard || rule.ask);
  EXPECT_FALSE(std::get<cmd::AclAdd>(*command<cmd::Acl>({"acl", "add", "x"}).command).grant);

  auto link = command<cmd::Link>({"link"});
  EXPECT_EQ(link.grant, 86400u);
  EXPECT_FALSE(link.revoke);
  EXPECT_FALSE(link.app);
  EXPECT_EQ(command<cmd::Link>({"link", "--revoke"}).revoke, "");
  EXPECT_EQ(command<cmd::Link>({"link", "--revoke", "ab12"}).revoke, "ab12");
  EXPECT_EQ(command<cmd::Link>({"link", "--revoke=ab12"}).revoke, "ab12");
  EXPECT_EQ(command<cmd::Link>({"link", "--for", " 30m "}).grant, 1800u);
  EXPECT_TRUE(command<cmd::Link>({"link", "--anywhere"}).anywhere);

  EXPECT_EQ(command<cmd::Log>({"log"}).count, 20u);
  auto log = command<cmd::Log>({"log", "-n", "5", "--json"});
  EXPECT_EQ(log.count, 5u);
  EXPECT_TRUE(log.json);

  auto probe = command<cmd::ViewerProbe>(
      {"viewer-probe", "http://127.0.0.1:8080", "--control", "A", "--control", "B", "--click", "0.5,0.25"});
  EXPECT_EQ(probe.seconds, 5u);
  EXPECT_EQ(probe.controls, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(probe.click, (Point{0.5f, 0.25f}));
  EXPECT_FALSE(probe.token || probe.token_file || probe.save || probe.keys);
  auto from_file = command<cmd::ViewerProbe>({"viewer-probe", "x", "--token-file", "-"});
  EXPECT_EQ(from_file.token_file, std::filesystem::path("-"));
  auto selftest = command<cmd::ViewerSelftest>({"viewer-selftest", "x", "--token-file", "/run/t"});
  EXPECT_EQ(selftest.token_file, std::filesystem::path("/run/t"));
  EXPECT_FALSE(selftest.token);
  EXPECT_EQ(command<cmd::ViewerSelftest>({"viewer-selftest", "x", "--token", "t"}).token, "t");
  EXPECT_EQ(command<cmd::ViewerGamepad>({"viewer-gamepad"}).seconds, 30u);
  EXPECT_EQ(command<cmd::ViewerGamepad>({"viewer-gamepad", "--seconds", "0"}).seconds, 0u);

  auto agents = command<cmd::Agents>({"agents", "public", "on"});
  EXPECT_EQ(agents.action, "public");
  EXPECT_EQ(agents.id, "on");
  auto setup = command<cmd::Setup>({"setup", "--yes", "--json"});
  EXPECT_TRUE(setup.yes && setup.json);
  auto token = command<cmd::Token>({"token", "--reset"});
  EXPECT_TRUE(token.reset);
  EXPECT_FALSE(token.set);
  EXPECT_TRUE(command<cmd::Support>({"support", "--test"}).test);
  EXPECT_TRUE(command<cmd::Uninstall>({"uninstall", "--everything"}).everything);
  EXPECT_EQ(command<cmd::Update>({"update", "0.20.0"}).version, "0.20.0");
  EXPECT_EQ(command<cmd::Update>({"update"}).version, std::nullopt);
  auto fleet = command<cmd::Fleet>({"fleet", "manage", "off"});
  EXPECT_EQ(fleet.arg, "off");
  auto config = command<cmd::Config>({"config", "bind", "127.0.0.1, ::1"});
  EXPECT_EQ(config.value, "127.0.0.1, ::1");
  for (const char* bare : {"restart", "update", "nearby", "viewer-codecs", "remote-address"}) {
    Args a = parsed({bare});
    ASSERT_TRUE(a.command) << bare;
    EXPECT_STREQ(command_name(*a.command), bare);
  }
}

// The edge cases of the running-host, local and hidden viewer subcommands.
TEST(Parse, ViewerRequestAndLocalSubcommandsEdgeCases) {
  EXPECT_FALSE(command<cmd::Allow>({"allow"}).id);
  EXPECT_FALSE(command<cmd::Deny>({"deny"}).id);
  EXPECT_EQ(command<cmd::Allow>({"allow", "12"}).id, 12u);
  EXPECT_EQ(command<cmd::Deny>({"deny", "0"}).id, 0u);
  EXPECT_EQ(command<cmd::Kick>({"kick", "18446744073709551615"}).id, 18446744073709551615u);
  EXPECT_EQ(command<cmd::Kick>({"kick", "+5"}).id, 5u);
  EXPECT_EQ(command<cmd::Privacy>({"privacy", "on"}).state, "on");
  EXPECT_EQ(command<cmd::Service>({"service"}).action, "status");
  EXPECT_EQ(command<cmd::Wake>({"wake", "00:11:22:33:44:55"}).target, "00:11:22:33:44:55");
  auto token = command<cmd::Token>({"token"});
  EXPECT_FALSE(token.reset || token.set);
  EXPECT_TRUE(command<cmd::Viewers>({"viewers", "--json"}).json);
  EXPECT_FALSE(command<cmd::Requests>({"requests"}).json);

  auto probe = command<cmd::ViewerProbe>({"viewer-probe", "http://127.0.0.1:8080"});
  EXPECT_FALSE(probe.input || probe.sharp || probe.click);
  EXPECT_TRUE(probe.controls.empty());
  EXPECT_EQ(command<cmd::ViewerProbe>({"viewer-probe", "x", "--click", " 0.5 , 0.25 "}).click, (Point{0.5f, 0.25f}));
  EXPECT_EQ(command<cmd::ViewerProbe>({"viewer-probe", "x", "--click", "2,-1"}).click, (Point{2.0f, -1.0f}));
  EXPECT_EQ(command<cmd::ViewerProbe>({"viewer-probe", "x", "--seconds", "+7"}).seconds, 7u);
  EXPECT_EQ(command<cmd::ViewerSelftest>({"viewer-selftest", "x", "--token", "t"}).token, "t");

  // Help texts: hidden options stay out, defaults and the literal escapes show.
  auto service = std::get<ParseExit>(parse({"service", "--help"})).out;
  EXPECT_EQ(service.find("--remove-host-rule"), std::string::npos) << service;
  EXPECT_EQ(service.find("--firewall-scope"), std::string::npos) << service;
  auto probe_help = std::get<ParseExit>(parse({"viewer-probe", "--help"})).out;
  EXPECT_NE(probe_help.find("--seconds <SECONDS>"), std::string::npos) << probe_help;
  EXPECT_NE(probe_help.find("[default: 5]"), std::string::npos) << probe_help;
  EXPECT_NE(probe_help.find("\\n is Return, \\t is Tab"), std::string::npos) << probe_help;
  EXPECT_NE(probe_help.find("<TARGET>"), std::string::npos) << probe_help;
  auto kick = std::get<ParseExit>(parse({"kick", "--help"})).out;
  EXPECT_NE(kick.find("End a session (by the id from `quelt viewers`), or every one"), std::string::npos) << kick;
  EXPECT_NE(std::get<ParseExit>(parse({"privacy", "--help"})).out.find("[possible values: on, off]"),
            std::string::npos);
}

TEST(Parse, RefusedCommandLinesExitWithTwo) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"status", "--http-port", "9000"}, "--http-port"},
      {{"--http-port", "70000"}, "70000"},
      {{"--http-port", "abc"}, "abc"},
      {{"--fps", "-5"}, "--fps"},
      {{"--cert", "c.pem"}, "--key"},
      {{"--key", "k.pem"}, "--cert"},
      {{"--token-file", ""}, "--token-file"},
      {{"--token-file="}, "--token-file"},
      {{"--http-port", "1", "--http-port", "2"}, "--http-port"},
      {{"--test", "--test"}, "--test"},
      {{"--test=yes"}, "test"},
      {{"bogus"}, "bogus"},
      {{"--quelt-service"}, "--quelt-service"},
      {{"status", "--quelt-signin-host"}, "--quelt-signin-host"},
      {{"setup", "--json"}, "--yes"},
      {{"agents", "List"}, "List"},
      {{"restart", "now"}, "now"},
      {{"update", "--json"}, "--json"},
      {{"link", "--tailnet", "--anywhere"}, "--anywhere"},
      {{"link", "--for", "24H"}, "expected a duration like 30m, 24h or 7d"},
      {{"link", "--for", ""}, "expected a duration like 30m, 24h or 7d"},
      {{"remote", "On"}, "On"},
      {{"remote", "on", "off"}, "off"},
      {{"account"}, "ACTION"},
      {{"viewer-probe"}, "TARGET"},
      {{"viewer-probe", "x", "--controls", "A"}, "--controls"},
      {{"viewer-probe", "x", "--click", "0.5"}, "x,y"},
      {{"viewer-selftest", "http://localhost:8080"}, "--token"},
      {{"viewer-selftest", "http://localhost:8080"}, "--token-file"},
      {{"viewer-selftest", "x", "--token", "t", "--token-file", "f"}, "--token-file"},
      {{"viewer-probe", "x", "--token", "t", "--token-file", "f"}, "cannot be used with"},
      {{"viewer-gamepad", "--seconds", "1.5"}, "1.5"},
      {{"viewer-codecs", "--json"}, "--json"},
      {{"viewer-confirm", "extra"}, "extra"},
      {{"acl", "add"}, "MATCH"},
      {{"acl", "add", "x", "--json"}, "--json"},
      {{"acl", "remove"}, "INDEX"},
      {{"acl", "delete", "2"}, "delete"},
      {{"acl", "add", "x", "--at=-1"}, "-1"},
      {{"config", "a", "b", "c"}, "c"},
      {{"log", "--count", "5"}, "--count"},
      {{"kick", "abc"}, "abc"},
      {{"notifications", "3f2a"}, "3f2a"},
      {{"privacy"}, "STATE"},
      {{"service", "install", "--firewall-scope", "lan"}, "lan"},
      {{"wake"}, "TARGET"},
      {{"token", "--set", "--reset"}, "--reset"},
      {{"nearby", "--json"}, "--json"},
      {{"remote-address", "x"}, "x"},
      {{"allow", "x"}, "x"},
      {{"deny", "-1"}, "-1"},
      {{"kick", "18446744073709551616"}, "18446744073709551616"},
      {{"kick", "3", "4"}, "4"},
      {{"mic", "Install"}, "Install"},
      {{"privacy", "On"}, "On"},
      {{"viewers", "--all"}, "--all"},
      {{"viewer-probe", "x", "--click", "a,1"}, "x"},
      {{"viewer-probe", "x", "--click", "1,2,3"}, "y"},
      {{"viewer-gamepad", "--seconds", "ten"}, "ten"},
  };
  for (const auto& [words, mention] : cases) {
    auto out = parse(words);
    auto* e = std::get_if<ParseExit>(&out);
    std::string line;
    for (const auto& w : words) line += w + " ";
    ASSERT_NE(e, nullptr) << line;
    EXPECT_EQ(e->code, 2) << line;
    EXPECT_TRUE(e->out.empty()) << line;
    EXPECT_NE(e->err.find(mention), std::string::npos) << line << "\n" << e->err;
    EXPECT_NE(e->err.find("Usage: quelt "), std::string::npos) << line << "\n" << e->err;
  }
}

// The edge cases of link, remote, account, fleet, acl, config and log.
TEST(Parse, LinksRulesAndSettingsEdgeCases) {
  for (const auto& [text, secs] : std::vector<std::pair<std::string, uint64_t>>{
           {"90", 90}, {"1w", 604800}, {" 30m ", 1800}, {"7d", 604800}, {"0", 0}}) {
    EXPECT_EQ(command<cmd::Link>({"link", "--for", text}).grant, secs) << text;
    EXPECT_EQ(std::get<cmd::AclAdd>(*command<cmd::Acl>({"acl", "add", "*", "--for", text}).command).grant, secs)
        << text;
  }
  for (const char* refused : {"24H", "1.5h", "10mins", "+5m", "", "5 m", "18446744073709551616"}) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"link", "--for", refused}, {"acl", "add", "*", "--for", refused}}) {
      auto out = parse(words);
      auto* e = std::get_if<ParseExit>(&out);
      ASSERT_NE(e, nullptr) << refused;
      EXPECT_EQ(e->code, 2);
      EXPECT_NE(e->err.find("expected a duration like 30m, 24h or 7d"), std::string::npos) << refused << e->err;
    }
  }
  auto link = command<cmd::Link>({"link"});
  EXPECT_FALSE(link.list || link.view_only || link.no_files || link.no_clipboard || link.ask || link.passkey ||
               link.json || link.tailnet || link.anywhere);
  EXPECT_EQ(command<cmd::Remote>({"remote"}).action, "status");
  EXPECT_TRUE(command<cmd::Account>({"account", "sign-in", "--json"}).json);
  auto fleet = command<cmd::Fleet>({"fleet"});
  EXPECT_EQ(fleet.action, "status");
  EXPECT_FALSE(fleet.arg);
  auto config = command<cmd::Config>({"config"});
  EXPECT_FALSE(config.key || config.value);
  EXPECT_EQ(command<cmd::Config>({"config", "bind"}).key, "bind");
  EXPECT_FALSE(command<cmd::Config>({"config", "bind"}).value);
  auto bare = command<cmd::Acl>({"acl", "add", "x"});
  const auto& add = std::get<cmd::AclAdd>(*bare.command);
  EXPECT_FALSE(add.view_only || add.no_files || add.no_clipboard || add.ask || add.grant || add.at);
  EXPECT_EQ(std::get<cmd::AclAdd>(*command<cmd::Acl>({"acl", "add", "x", "--at", "0"}).command).at, 0u);
  EXPECT_EQ(std::get<cmd::AclAdd>(*command<cmd::Acl>({"acl", "add", "x", "--at", "+3"}).command).at, 3u);
  for (const char* at : {"x", "1.5", "-1", ""}) {
    auto out = parse({"acl", "add", "x", "--at", at});
    auto* e = std::get_if<ParseExit>(&out);
    ASSERT_NE(e, nullptr) << at;
    EXPECT_EQ(e->code, 2) << at;
  }
  EXPECT_TRUE(command<cmd::Acl>({"acl", "--json"}).json);
  for (const std::vector<std::string>& twice : {std::vector<std::string>{"link", "--json", "--json"},
                                                {"link", "--for", "1h", "--for", "2h"},
                                                {"acl", "add", "x", "--at", "1", "--at", "2"},
                                                {"fleet", "--json", "--json"}}) {
    auto out = parse(twice);
    auto* e = std::get_if<ParseExit>(&out);
    ASSERT_NE(e, nullptr) << twice[1];
    EXPECT_EQ(e->code, 2) << twice[1];
  }

  auto help = std::get<ParseExit>(parse({"--help"})).out;
  for (const char* listed : {"\n  acl ", "\n  config ", "\n  log ", "\n  link ", "\n  remote ", "\n  fleet "}) {
    EXPECT_NE(help.find(listed), std::string::npos) << listed;
  }
  auto acl_help = std::get<ParseExit>(parse({"acl", "--help"})).out;
  EXPECT_NE(acl_help.find("Add a rule at the end (or at --at): an email, @domain, group:name or *"), std::string::npos);
  EXPECT_NE(acl_help.find("Remove the rule at this position (see quelt acl)"), std::string::npos);
  auto remote_help = std::get<ParseExit>(parse({"remote", "--help"})).out;
  EXPECT_NE(remote_help.find("[default: status]"), std::string::npos) << remote_help;
  EXPECT_NE(remote_help.find("[possible values: on, off, status]"), std::string::npos) << remote_help;
  auto fleet_help = std::get<ParseExit>(parse({"fleet", "--help"})).out;
  EXPECT_NE(fleet_help.find("With `manage`: `off` or `status`; otherwise a link to let your account run actions here"),
            std::string::npos);
  EXPECT_NE(fleet_help.find("[possible values: on, off, status, report, manage]"), std::string::npos) << fleet_help;
}

TEST(Parse, HelpAndVersionExitWithZero) {
  auto version = std::get<ParseExit>(parse({"--version"}));
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "quelt 0.21.0\n");
  EXPECT_EQ(std::get<ParseExit>(parse({"-V"})).out, "quelt 0.21.0\n");
  // Alone it is answered before the table is built; among other options the
  // parser answers it, with the same text.
  EXPECT_EQ(std::get<ParseExit>(parse({"--http-port", "9000", "--version"})).out, "quelt 0.21.0\n");

  auto help = std::get<ParseExit>(parse({"--help"}));
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.err.empty());
  EXPECT_NE(help.out.find(kAbout), std::string::npos);
  EXPECT_NE(help.out.find("--http-port <HTTP_PORT>"), std::string::npos);
  EXPECT_NE(help.out.find("[default: 8080]"), std::string::npos);
  EXPECT_NE(help.out.find("QUELT_WT_HOST"), std::string::npos);
  // Hidden subcommands parse but are not listed.
  for (const char* hidden : {"remote-address", "viewer-codecs", "viewer-gamepad", "viewer-confirm"}) {
    EXPECT_EQ(help.out.find(hidden), std::string::npos) << hidden;
  }
  // The viewer commands the README and scripts/run.sh give, under their own heading after the others.
  const size_t tools = help.out.find("\nViewer tools:\n");
  ASSERT_NE(tools, std::string::npos) << help.out;
  for (const char* listed : {"\n  viewer-probe ", "\n  viewer-selftest "}) {
    EXPECT_GT(help.out.find(listed), tools) << listed;
  }
  EXPECT_LT(help.out.find("\n  token "), tools);
  // Listed in the grammar's order, subcommands before the options.
  EXPECT_LT(help.out.find("setup"), help.out.find("token "));
  EXPECT_LT(help.out.find("token "), help.out.find("--http-port"));

  auto sub = std::get<ParseExit>(parse({"help", "status"}));
  EXPECT_EQ(sub.code, 0);
  EXPECT_NE(sub.out.find("Show whether the background service is running"), std::string::npos);
  EXPECT_EQ(std::get<ParseExit>(parse({"help", "acl", "add"})).out,
            std::get<ParseExit>(parse({"acl", "add", "--help"})).out);
  EXPECT_EQ(std::get<ParseExit>(parse({"help", "nope"})).code, 2);
  // The help of help.
  for (const char* ask : {"--help", "-h"}) {
    auto of_help = std::get<ParseExit>(parse({"help", ask}));
    EXPECT_EQ(of_help.code, 0) << ask;
    EXPECT_NE(of_help.out.find("Print this message or the help of the given subcommand(s)"), std::string::npos)
        << of_help.out;
    EXPECT_NE(of_help.out.find("COMMAND"), std::string::npos) << of_help.out;
  }

  auto link = std::get<ParseExit>(parse({"link", "--help"})).out;
  EXPECT_EQ(link.find("--anywhere"), std::string::npos);
  EXPECT_NE(link.find("[default: 24h]"), std::string::npos);
  auto gamepad = std::get<ParseExit>(parse({"viewer-gamepad", "-h"})).out;
  EXPECT_NE(gamepad.find("[default: 30]"), std::string::npos);
}

// A mistyped subcommand is answered with the one nearest to it, when one is near.
TEST(Parse, AMistypedSubcommandSuggestsTheNearest) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"stauts"}, "status"}, {{"statu"}, "status"},         {{"viewrs"}, "viewers"},
      {{"setpu"}, "setup"},   {{"help", "stats"}, "status"}, {{"bogus"}, nullptr},
      {{"x"}, nullptr},       {{"remote-adress"}, nullptr},  // hidden ones stay unnamed
  };
  for (const auto& [words, meant] : cases) {
    auto out = parse(words);
    auto* e = std::get_if<ParseExit>(&out);
    ASSERT_NE(e, nullptr) << words.back();
    EXPECT_EQ(e->code, 2) << words.back();
    EXPECT_NE(e->err.find("unrecognized subcommand '" + words.back() + "'"), std::string::npos) << e->err;
    if (meant != nullptr) {
      EXPECT_NE(e->err.find("did you mean `" + std::string(meant) + "`?"), std::string::npos) << e->err;
    } else {
      EXPECT_EQ(e->err.find("did you mean"), std::string::npos) << e->err;
    }
  }
}

// A negative number after an option is a value that was meant, not a missing one.
TEST(Parse, ANegativeNumberAfterAnOptionIsAnInvalidValue) {
  auto port = std::get<ParseExit>(parse({"--http-port", "-1"}));
  EXPECT_EQ(port.code, 2);
  EXPECT_NE(port.err.find("error: invalid value '-1' for '--http-port <HTTP_PORT>'\n"), std::string::npos) << port.err;
  auto fps = std::get<ParseExit>(parse({"--fps", "-5"}));
  EXPECT_NE(fps.err.find("invalid value '-5' for '--fps <FPS>': write --fps=-5"), std::string::npos) << fps.err;
  // An option after an option is still a missing value.
  auto missing = std::get<ParseExit>(parse({"--http-port", "--test"}));
  EXPECT_NE(missing.err.find("a value is required for '--http-port <HTTP_PORT>'"), std::string::npos) << missing.err;
}

// The parser's own counts, said in words: a value missing at the end, an option twice.
TEST(Parse, AMissingLastValueAndARepeatedOptionSayWhatIsWrong) {
  auto last = std::get<ParseExit>(parse({"link", "create", "--for"}));
  EXPECT_EQ(last.code, 2);
  EXPECT_NE(last.err.find("error: a value is required for '--for <"), std::string::npos) << last.err;
  const std::pair<std::vector<std::string>, std::string> twice[] = {
      {{"viewers", "--json", "--json"}, "--json"}, {{"link", "create", "--for", "1h", "--for", "2h"}, "--for"}};
  for (const auto& [words, option] : twice) {
    auto e = std::get<ParseExit>(parse(words));
    EXPECT_EQ(e.code, 2) << option;
    EXPECT_NE(e.err.find("error: the option '" + option + "' can't be given more than once"), std::string::npos)
        << e.err;
  }
}

// Arguments that were listed without a word now say what they are: their
// help line carries a phrase after the name.
TEST(Parse, ArgumentsSayWhatTheyAre) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "--key <KEY>"},       {{"status"}, "--json"},  {{"viewers"}, "--json"}, {{"requests"}, "--json"},
      {{"log"}, "--json"},       {{"log"}, "-n <COUNT>"}, {{"acl"}, "--json"},     {{"agents"}, "--json"},
      {{"kick"}, "ID"},          {{"allow"}, "ID"},       {{"deny"}, "ID"},        {{"chat"}, "MESSAGE"},
      {{"feedback"}, "MESSAGE"}, {{"config"}, "KEY"},     {{"config"}, "VALUE"},   {{"wake"}, "TARGET"},
  };
  for (const auto& [path, name] : cases) {
    std::vector<std::string> words = path;
    words.push_back("--help");
    const std::string help = std::get<ParseExit>(parse(words)).out;
    std::string line;
    for (size_t at = help.find("\n"); at != std::string::npos; at = help.find("\n", at + 1)) {
      const size_t end = help.find('\n', at + 1);
      std::string candidate = help.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      const size_t first = candidate.find_first_not_of(' ');
      if (first != std::string::npos && candidate.compare(first, name.size(), name) == 0 &&
          (candidate.size() == first + name.size() || candidate[first + name.size()] == ' ' ||
           candidate[first + name.size()] == ',')) {
        line = candidate;
      }
    }
    ASSERT_FALSE(line.empty()) << name << " in\n" << help;
    // Beyond the name and the default, a phrase of a few words.
    std::string rest = line.substr(line.find(name) + name.size());
    rest = rest.substr(0, rest.find(" [default:"));
    std::istringstream words_of(rest);
    size_t words_seen = 0;
    for (std::string w; words_of >> w;) ++words_seen;
    EXPECT_GE(words_seen, 3u) << line;
  }
  // Which keys `config` takes.
  const std::string config = std::get<ParseExit>(parse({"config", "--help"})).out;
  EXPECT_NE(config.find("ask-guests"), std::string::npos) << config;
}

TEST(Parse, EverySubcommandHasItsHelp) {
  for (const auto& c : cli_grammar().subcommands) {
    auto out = parse({c.name, "--help"});
    auto* e = std::get_if<ParseExit>(&out);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->code, 0) << c.name;
    EXPECT_NE(e->out.find(c.about), std::string::npos) << c.name;
    EXPECT_NE(e->out.find("Usage: quelt " + c.name), std::string::npos) << c.name;
  }
  EXPECT_EQ(cli_grammar().subcommands.size(), 36u);
}

// The forward-ports setting keeps apps off the host's own listeners by
// their defaults: the help's texts and those numbers are one.
TEST(Parse, TheDefaultPortsAreTheOnesForwardedAppsKeepOff) {
  EXPECT_EQ(std::to_string(kDefaultWebPortNumber), kDefaultHttpPort);
  EXPECT_EQ(std::to_string(kDefaultHttpsPortNumber), kDefaultHttpsPort);
  EXPECT_EQ(std::to_string(kDefaultWtPortNumber), kDefaultWtPort);
}

}  // namespace
}  // namespace quelt::cli
