// The stores' writers against each other and against kill -9, around a
// running `quelt-host --test`: the access rules replaced over HTTP while
// `quelt acl add` runs lose nothing, and what killed writers leave of their
// temporary files is gone once a host has started.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "access/records.h"
#include "access/store.h"
#include "acl/rules.h"
#include "base/atomic_file.h"
#include "directory/store.h"
#include "run_program.h"
#include "test_host.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> matches_in(const fs::path& acl_file) {
  auto read = read_file(acl_file);
  std::vector<std::string> out;
  if (!read.bytes) return out;
  auto doc = nlohmann::json::parse(*read.bytes, nullptr, false);
  if (!doc.is_object() || !doc["rules"].is_array()) return {"<damaged>"};
  for (const auto& rule : doc["rules"]) out.push_back(rule.value("match", ""));
  return out;
}

// Each round one `quelt acl add` while replaces over HTTP follow one
// another until the add's rule shows. Under one lock the outcome is a
// serial one: the last replace's list alone, or the last replace's list
// with the added rule after it. A replace saved without the lock is lost
// under the add's older list.
TEST(StoreWriters, HttpReplacesAndAclAddsAtOnceLoseNoRule) {
  testing::AdminHost host;
  host.start();
  if (::testing::Test::HasFatalFailure()) return;
  const fs::path file = host.config() / "acl.json";
  const std::vector<std::string> env = {"QUELT_CONFIG_DIR=" + host.config().string(),
                                        "QUELT_POLICY_MACHINE_FILE=" + (host.root() / "machine-policies.json").string(),
                                        "QUELT_POLICY_USER_FILE=" + (host.root() / "user-policies.json").string()};
  constexpr size_t kReplacesPerRound = 20;
  size_t added_last = 0, replaces = 0;
  std::vector<std::string> last_round;  // the rules after the round before
  for (int round = 0; round < 100; ++round) {
    const std::string add = "add" + std::to_string(round) + "@example.org";
    auto adding = std::async(std::launch::async, [&] {
      return testing::run_to_exit({"acl", "add", add}, env, std::chrono::seconds(60));
    });
    size_t answered = 0;  // replaces of this round, one after another
    auto put = [&](size_t n) { return "put" + std::to_string(round) + "-" + std::to_string(n) + "@example.org"; };
    for (;;) {
      const auto now = matches_in(file);
      const bool shown = std::find(now.begin(), now.end(), add) != now.end();
      // A bound on the replaces of a round: the lock is not fair, and replaces
      // back to back without end could keep the add waiting past its limit.
      if (shown || adding.wait_for(0s) == std::future_status::ready || answered >= kReplacesPerRound) break;
      const auto replaced =
          host.owner("PUT", "/admin/api/acl", R"({"rules": [{"match": ")" + put(answered) + R"("}]})");
      ASSERT_EQ(replaced.status, 200) << replaced.body;
      ++answered;
    }
    const auto added = adding.get();
    ASSERT_EQ(added.code, 0) << added.err;
    replaces += answered;
    const auto now = matches_in(file);
    if (!now.empty() && now.back() == add) {
      ++added_last;
      // The add wrote last, so every replace answered had renamed its file
      // in before that: under the lock, before the add read the rules.
      const std::vector<std::string> base(now.begin(), now.end() - 1);
      const auto expected = answered == 0 ? last_round : std::vector<std::string>{put(answered - 1)};
      ASSERT_EQ(base, expected) << "round " << round << " after " << answered << " replace(s)";
    } else {
      // The last replace came after the add: its list alone.
      ASSERT_GT(answered, 0u) << "round " << round << ": the add is lost: " << nlohmann::json(now).dump();
      ASSERT_EQ(now, std::vector<std::string>{put(answered - 1)}) << "round " << round;
    }
    last_round = now;
  }
  // Not counts to rely on, only what happened.
  std::cout << replaces << " replaces; the add came last in " << added_last << " of 100 rounds\n";
}

// A writer of the store at work until killed somewhere in it, 50 times.
template <class Write>
void kill_during_writes(Write write) {
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 50; ++round) {
    const pid_t writer = ::fork();
    if (writer == 0) {
      for (uint64_t n = 0;; ++n) write(n);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(500, 20'000)(random)));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
  }
}

// The temporary files of writers that have ended, anywhere in the folder.
std::vector<std::string> dead_writers_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    auto pid = temp_path_writer(e.path().filename().string());
    if (pid && ::kill(*pid, 0) != 0 && errno == ESRCH) out.push_back(e.path().string());
  }
  return out;
}

TEST(StoreWriters, AHostStartRemovesWhatKilledWritersLeft) {
  testing::AdminHost host;
  const fs::path config = host.config();
  {
    testing::ScopedEnv at("QUELT_CONFIG_DIR", config.string());
    auto acl_writer = [](uint64_t n) {
      (void)acl_save({Rule{"w" + std::to_string(n) + "@example.org", Scope{}, std::nullopt}});
    };
    kill_during_writes(acl_writer);
    kill_during_writes([&](uint64_t n) {
      (void)access_store_update(config / "access.json", [n](AccessStore& store, uint64_t) {
        Pass pass;
        pass.hash = std::string(64, static_cast<char>('a' + n % 6));
        pass.expires = 4'000'000'000;
        store.passes = {pass};
      });
    });
    kill_during_writes([](uint64_t n) {
      directory::Directory d;
      d.removed = {"gone" + std::to_string(n)};
      (void)directory::scim_directory_save(d);
    });
    // The sweep is tested only with something to sweep: more kills until one
    // left a file behind.
    for (int more = 0; dead_writers_files(config).empty() && more < 40; ++more) kill_during_writes(acl_writer);
  }
  const auto left = dead_writers_files(config);
  ASSERT_FALSE(left.empty()) << "no killed writer left a temporary file";
  std::cout << left.size() << " temporary file(s) of killed writers before the start\n";
  host.start();
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(dead_writers_files(config), std::vector<std::string>{}) << host.log();
  EXPECT_NE(host.log().find("temporary file(s) left by ended writers"), std::string::npos) << host.log();
  // The stores themselves are whole.
  EXPECT_NE(matches_in(config / "acl.json"), std::vector<std::string>{"<damaged>"});
  EXPECT_EQ(access_read_stored(config / "access.json").state, StoredAccess::State::kValid);
  EXPECT_TRUE(directory::directory_read(config / "directory.json"));
}

}  // namespace
}  // namespace quelt
