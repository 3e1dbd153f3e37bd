#include <gtest/gtest.h>

#include "cli/matches.h"

namespace quelt::cli {
namespace {

Matches host_defaults() {
  Matches m;
  m.name = "quelt";
  m.values = {{"http_port", {"8080"}}, {"https_port", {"443"}}, {"wt_port", {"4433"}}, {"fps", {"120"}},
              {"mbps", {"30"}},        {"scale", {"1"}},        {"test", {"false"}},   {"token_file", {"/t/token"}}};
  return m;
}

TEST(Convert, HostOptionsFromStoredValues) {
  Matches m = host_defaults();
  m.values["bind"] = {"127.0.0.1", "tailscale"};
  m.values["wt_host"] = {"box"};
  auto args = cli_from_matches(m);
  ASSERT_TRUE(args) << args.message();
  EXPECT_FALSE(args->command);
  EXPECT_EQ(args->http_port, 8080);
  EXPECT_EQ(args->bind, (std::vector<std::string>{"127.0.0.1", "tailscale"}));
  EXPECT_EQ(args->wt_host, "box");
  EXPECT_EQ(args->token_file, "/t/token");
  EXPECT_FALSE(args->cert);
}

TEST(Convert, MissingStoredValueNamesTheFirstField) {
  Matches m = host_defaults();
  m.values.erase("fps");
  m.values.erase("token_file");
  auto args = cli_from_matches(m);
  ASSERT_FALSE(args);
  EXPECT_EQ(args.message(), "the following required argument was not provided: fps");

  auto probe = std::make_shared<Matches>();
  probe->name = "viewer-probe";
  probe->values = {{"input", {"false"}}, {"sharp", {"false"}}};
  m = host_defaults();
  m.subcommand = probe;
  args = cli_from_matches(m);
  ASSERT_FALSE(args);
  EXPECT_EQ(args.message(), "the following required argument was not provided: target");
}

TEST(Convert, SubcommandNames) {
  auto none = cli_command_from_matches(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), "a subcommand is required but one was not provided");

  Matches bogus;
  bogus.name = "Status";
  auto r = cli_command_from_matches(&bogus);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "the subcommand 'Status' wasn't recognized");

  // An unknown name leaves `command` absent rather than failing.
  Matches m = host_defaults();
  m.subcommand = std::make_shared<Matches>(bogus);
  auto args = cli_from_matches(m);
  ASSERT_TRUE(args);
  EXPECT_FALSE(args->command);
}

TEST(Convert, AclNestedCommand) {
  auto add = std::make_shared<Matches>();
  add->name = "add";
  add->values = {{"matcher", {"*"}},
                 {"view_only", {"false"}},
                 {"no_files", {"false"}},
                 {"no_clipboard", {"false"}},
                 {"ask", {"true"}},
                 {"grant", {"8h"}},
                 {"at", {"0"}}};
  Matches acl;
  acl.name = "acl";
  acl.values = {{"json", {"false"}}};
  acl.subcommand = add;
  auto r = cli_command_from_matches(&acl);
  ASSERT_TRUE(r) << r.message();
  const auto& a = std::get<cmd::AclAdd>(*std::get<cmd::Acl>(*r).command);
  EXPECT_EQ(a.matcher, "*");
  EXPECT_TRUE(a.ask);
  EXPECT_EQ(a.grant, 28800u);
  EXPECT_EQ(a.at, 0u);

  add->values.erase("matcher");
  r = cli_command_from_matches(&acl);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "the following required argument was not provided: matcher");
}

}  // namespace
}  // namespace quelt::cli
