// The live probe of a saved computer's addresses against a real test-mode
// host on loopback: the host answers as itself only at its own address and
// only to the key that was saved for it.
#include <gtest/gtest.h>

#include "base/ip.h"
#include "tests/viewer/test_host.h"
#include "viewer/identity.h"
#include "viewer/machine.h"

namespace quelt::viewer {
namespace {

TEST(SavedAddressAgainstHost, TheComputerIsFoundWhereItAnswersAsItself) {
  Host host;
  host.start();
  // What the viewer saved when it was welcomed: the host's proven key.
  auto answer = machine_config_fetch({host.address()}, std::nullopt, std::chrono::seconds(10), false);
  ASSERT_TRUE(answer) << answer.message();
  auto config = machine_identity_verify(*answer);
  ASSERT_TRUE(config) << config.message();
  ASSERT_TRUE(config->identity);
  ASSERT_TRUE(config->pinned);

  // The saved address names the computer by a name of the home network that
  // resolves nowhere here, so a probe reaches it only at the address tried.
  const std::string port = host.address().substr(host.address().rfind(':') + 1);
  Computer saved;
  saved.name = "desk";
  saved.url = "http://quelt-saved-desk.home.arpa:" + port;
  saved.key = config->identity->key;
  const IpAddress here = *ip_parse("127.0.0.1"), elsewhere = *ip_parse("127.0.0.2");

  EXPECT_TRUE(probe_machine_address(saved, here));
  EXPECT_FALSE(probe_machine_address(saved, elsewhere));  // nothing listens there
  Computer other = saved;
  other.key = config->identity->key + "x";
  EXPECT_FALSE(probe_machine_address(other, here));  // something else answers at that address

  // The saved addresses in order: the dead one is passed over.
  saved.addrs = {"127.0.0.2", "127.0.0.1"};
  auto found = find_machine_address(saved);
  ASSERT_TRUE(found);
  EXPECT_EQ(ip_text(*found), "127.0.0.1");
  // A name that resolves only to loopback is not a private address: not tried.
  saved.addrs = {"127.0.0.2"};
  saved.names = {"localhost"};
  EXPECT_FALSE(find_machine_address(saved));
  other.addrs = {"127.0.0.1"};
  EXPECT_FALSE(find_machine_address(other));

  // Settling a target finds where it answers now.
  Target target;
  target.name = target.address = host.address();
  auto settled = machine_probe(target);
  ASSERT_TRUE(settled) << settled.message();
  EXPECT_EQ(settled->known_ip, "127.0.0.1");
  target.address = "http://127.0.0.2:" + port;
  EXPECT_FALSE(machine_probe(target));
}

}  // namespace
}  // namespace quelt::viewer
