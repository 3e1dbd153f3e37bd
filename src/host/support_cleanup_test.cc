#include "host/support_cleanup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "access/records.h"
#include "access/store.h"
#include "access/support_owner.h"
#include "base/lock_file.h"
#include "state/remote_switch.h"
#include "testing/config_env.h"
#include "testing/log_capture.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;

Link support_link(char fill, uint32_t owner) {
  Link l;
  l.hash = std::string(64, fill);
  l.expires = 1;  // long lapsed: only its owner keeps it
  l.grant_secs = 14'400;
  l.owner = owner;
  return l;
}

uint32_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<uint32_t>(child);
}

class SupportCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(env_.config());
    ASSERT_TRUE(remote_set_enabled(true));
    std::ofstream(support_marker_path()) << "";
  }
  void seed(const std::vector<Link>& links) {
    AccessStore store;
    store.links = links;
    for (const Link& link : links) {
      Pass pass;
      pass.hash = std::string(64, static_cast<char>(link.hash[0] + 1));
      pass.expires = 4'000'000'000;
      pass.link = link.hash;
      store.passes.push_back(pass);
    }
    env_.write_config("access.json", *access_store_write(store));
  }
  fs::path store() const { return env_.config() / "access.json"; }
  testing::ConfigEnv env_;
};

TEST_F(SupportCleanup, AnEndedSupportProcessLosesItsLinkAndPassAndRemoteAccessGoesOff) {
  seed({support_link('a', ended_process())});
  testing::LogCapture log;
  support_links_cleanup_once(store());
  const AccessStore after = access_read_store(store());
  EXPECT_TRUE(after.links.empty());
  EXPECT_TRUE(after.passes.empty());
  EXPECT_FALSE(remote_setting_enabled());
  EXPECT_FALSE(fs::exists(support_marker_path()));
  EXPECT_NE(log.text().find("info support: removed 1 helper link(s) left by an ended quelt support"), std::string::npos)
      << log.text();
}

TEST_F(SupportCleanup, ALiveSupportProcessKeepsItsLinkAndRemoteAccessOn) {
  // This process stands for a live `quelt support`: it holds its lock.
  auto held = LockFile::acquire(support_lock_path(static_cast<uint32_t>(::getpid())));
  ASSERT_TRUE(held);
  seed({support_link('a', static_cast<uint32_t>(::getpid())), support_link('c', ended_process())});
  support_links_cleanup_once(store());
  const AccessStore after = access_read_store(store());
  ASSERT_EQ(after.links.size(), 1u);
  EXPECT_EQ(after.links[0].hash[0], 'a');
  EXPECT_EQ(after.passes.size(), 1u);
  EXPECT_TRUE(remote_setting_enabled());
  EXPECT_TRUE(fs::exists(support_marker_path()));
}

TEST_F(SupportCleanup, AStoreThatCantBeChangedIsWarnedAboutAndRemoteAccessStays) {
  seed({support_link('a', ended_process())});
  fs::create_directories(env_.config() / "access.lock");  // the lock can't be taken
  testing::LogCapture log;
  support_links_cleanup_once(store());
  EXPECT_EQ(access_read_store(store()).links.size(), 1u);
  EXPECT_TRUE(remote_setting_enabled());
  EXPECT_NE(log.text().find("warning support: couldn't clean up helper links: "), std::string::npos) << log.text();
}

}  // namespace
}  // namespace quelt
