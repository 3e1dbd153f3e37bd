// The Store's loops on the fake clock: change-only applies, the period
// counted from the end of the apply, the account and update rules, and the
// loops ending with the Store.
#include "app/loops.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/store_fakes_test.h"
#include "base/runtime.h"
#include "testing/config_env.h"
#include "testing/fake_tailscale.h"
#include "testing/temp_dir.h"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;
using store_fakes::FakeWorld;

TEST(StoreLoops, EqualSnapshotsNotifyOnceAndAChangeNotifiesAgain) {
  FakeWorld w;
  w.snapshot.token = "t1";
  auto store = w.make();
  size_t notices = 0;
  store_fakes::count_notices(*store, notices);
  w.drain();
  EXPECT_TRUE(store->has_snapshot());
  EXPECT_EQ(notices, 1u);
  for (int i = 0; i < 5; ++i) w.advance(1s);
  EXPECT_EQ(w.snapshot_times.size(), 6u);
  EXPECT_EQ(notices, 1u);

  w.snapshot.viewers = {{3, "Ann"}};
  w.advance(1s);
  EXPECT_EQ(notices, 2u);
  EXPECT_EQ(store->snapshot().viewers.size(), 1u);

  // The nearby list is compared entry by entry.
  w.nearby = {{"id1", "desk", "linux", "https://desk.local:8080", {}}};
  w.advance(1s);
  EXPECT_EQ(notices, 3u);
  w.advance(1s);
  EXPECT_EQ(notices, 3u);
  w.nearby[0].name = "desk upstairs";
  w.advance(1s);
  EXPECT_EQ(notices, 4u);
}

TEST(StoreLoops, ASlowCycleDelaysTheNextByItsPeriodAfterTheApply) {
  FakeWorld w;
  auto store = w.make();
  const auto start = w.ui->now();
  w.ui->run_ready();  // the five loops' first turns
  const size_t first = w.background->queued();
  w.ui->advance(5s);                         // the snapshot takes 5 s
  EXPECT_EQ(w.background->queued(), first);  // no second cycle meanwhile
  w.drain();
  ASSERT_EQ(w.snapshot_times.size(), 1u);
  EXPECT_EQ(w.snapshot_times[0], start + 5s);
  w.advance(999ms);
  EXPECT_EQ(w.snapshot_times.size(), 1u);
  w.advance(1ms);
  ASSERT_EQ(w.snapshot_times.size(), 2u);
  EXPECT_EQ(w.snapshot_times[1], start + 6s);
}

// The key's read wakes the crypto library: the window's first picture does
// not wait for it, and the pages hear of the key when it comes.
TEST(StoreLoops, TheHostKeyIsReadOnTheBackgroundAndArrivesWithANotice) {
  FakeWorld w;
  w.own_key = "k-own";
  auto store = w.make();
  EXPECT_EQ(w.own_key_reads, 0);
  EXPECT_FALSE(store->own_key());
  size_t notices = 0;
  store_fakes::count_notices(*store, notices);
  w.drain();
  EXPECT_EQ(w.own_key_reads, 1);
  EXPECT_EQ(store->own_key(), "k-own");
  EXPECT_GE(notices, 1u);
  const size_t after = notices;
  w.advance(30s);
  EXPECT_EQ(w.own_key_reads, 1);  // read once
  EXPECT_EQ(store->own_key(), "k-own");
  EXPECT_EQ(notices, after);
}

// The nearby list's first read names this computer by its key (a file
// read, or made, through the crypto library): never on the UI thread.
TEST(StoreLoops, TheNearbyListIsReadOnTheBackground) {
  FakeWorld w;
  w.nearby = {{"id1", "desk", "linux", "https://desk.local:8080", {}}};
  auto store = w.make();
  w.drain();
  for (int i = 0; i < 3; ++i) w.advance(1s);
  EXPECT_GE(w.nearby_reads, 4);
  EXPECT_EQ(w.nearby_reads_off_background, 0);
  ASSERT_EQ(store->nearby().size(), 1u);
  EXPECT_EQ(store->nearby()[0].name, "desk");
}

// Browsing starts once per process: the Store is made in a child of its own.
TEST(StoreBrowsing, StartsOnceOnTheBackground) {
  const pid_t child = testing::run_child([] {
    FakeWorld w;
    auto store = w.make();
    if (w.browsing_starts != 0) return 1;  // nothing ran inline
    w.drain();
    auto second = w.make();
    w.drain();
    if (w.browsing_starts != 1) return 2;
    return w.browsing_starts_off_background == 0 ? 0 : 3;
  });
  EXPECT_EQ(testing::wait_child(child), 0) << "1: started on the UI thread, 2: not once, 3: off the background";
}

TEST(StoreLoops, NoAccountFileNoAccountRequest) {
  FakeWorld w;
  auto store = w.make();
  w.drain();
  w.advance(95s);
  EXPECT_EQ(w.account_calls, 0);
  EXPECT_FALSE(store->account_computers());
}

TEST(StoreLoops, AnAccountErrorKeepsTheListAndAGoneAccountEndsTheRequests) {
  FakeWorld w;
  w.account_file = true;
  w.account = AccountList(std::vector<AccountComputer>{{"c1", "k1", "Desk", true}});
  auto store = w.make();
  ASSERT_TRUE(store->account_computers());  // present and empty until the first answer
  size_t notices = 0;
  store_fakes::count_notices(*store, notices);
  w.drain();
  ASSERT_TRUE(store->account_computers());
  ASSERT_EQ(store->account_computers()->size(), 1u);
  const size_t after_first = notices;

  w.account = make_error("reach https://accounts.example: refused");
  w.advance(30s);
  EXPECT_EQ(w.account_calls, 2);
  ASSERT_TRUE(store->account_computers());
  EXPECT_EQ((*store->account_computers())[0].name, "Desk");
  w.account = AccountList(std::vector<AccountComputer>{{"c1", "k1", "Desk", true}});
  w.advance(30s);
  EXPECT_EQ(notices, after_first);  // the same list again changes nothing

  w.account = AccountList();  // the service says the account is gone
  w.advance(30s);
  EXPECT_FALSE(store->account_computers());
  EXPECT_EQ(w.account_calls, 4);
  w.advance(90s);
  EXPECT_EQ(w.account_calls, 4);
}

TEST(StoreLoops, UpdateChecksNeverRunTwiceAndARefusalShowsNothing) {
  FakeWorld w;
  w.refusal.reset();
  w.latest = "0.22.0";
  auto store = w.make();
  w.ui->run_ready();
  EXPECT_TRUE(store->checking_for_updates());
  EXPECT_TRUE(store->check_updates());  // the button, while the loop's check runs
  w.drain();
  EXPECT_EQ(w.update_calls, 1);
  EXPECT_FALSE(store->checking_for_updates());
  EXPECT_EQ(store->update_version(), "0.22.0");

  w.latest.reset();  // a failed check keeps the version found before
  ASSERT_TRUE(store->check_updates());
  w.drain();
  EXPECT_EQ(w.update_calls, 2);
  EXPECT_EQ(store->update_version(), "0.22.0");

  FakeWorld refused;
  auto other = refused.make();
  refused.drain();
  refused.advance(1800s);
  EXPECT_EQ(refused.update_calls, 0);
  EXPECT_FALSE(other->checking_for_updates());
  EXPECT_EQ(other->check_updates().message(), "refused here");
}

TEST(StoreLoops, DroppingTheStoreEndsAllFiveQuietly) {
  FakeWorld w;
  w.account_file = true;
  auto store = w.make();
  w.ui->run_ready();
  store.reset();
  w.drain();  // work already under way still runs; its result is dropped
  const auto snapshots = w.snapshot_times.size();
  const int tailnets = w.tailnet_calls;
  const auto saved = w.saved_asked.size();
  const int accounts = w.account_calls;
  w.advance(3600s);
  EXPECT_EQ(w.snapshot_times.size(), snapshots);
  EXPECT_EQ(w.tailnet_calls, tailnets);
  EXPECT_EQ(w.saved_asked.size(), saved);
  EXPECT_EQ(w.account_calls, accounts);
  EXPECT_EQ(w.ui->pending(), 0u);
  EXPECT_EQ(w.background->queued(), 0u);
}

TEST(StoreLoops, SavedComputersFoundNearbyAreLeftOutOfTheProbes) {
  FakeWorld w;
  w.nearby = {{"near", "desk", "linux", "https://desk.local:8080", {}}};
  auto store = w.make();
  w.drain();  // the first cycle starts before any nearby list
  w.advance(10s);
  ASSERT_GE(w.saved_asked.size(), 2u);
  EXPECT_EQ(w.saved_asked.back(), std::vector<std::string>{"near"});
  w.nearby.clear();
  w.advance(1s);
  w.advance(9s);
  EXPECT_EQ(w.saved_asked.back(), std::vector<std::string>{});
}

TEST(StoreLoops, TheTailnetLoopComparesAndTheRefreshAlwaysRedraws) {
  FakeWorld w;
  w.tailnet.state = {4, "desk.tail1234.ts.net"};
  w.tailnet.peers = {{"laptop", "laptop.tail1234.ts.net", "linux", true, false}};
  auto store = w.make();
  size_t notices = 0;
  store_fakes::count_notices(*store, notices);
  w.drain();
  EXPECT_EQ(store->tailnet().kind, 4);
  const size_t first = notices;
  w.advance(10s);
  EXPECT_EQ(notices, first);

  store_tailnet_refresh(*store);
  w.drain();
  EXPECT_EQ(notices, first + 1);

  // A host-state refresh applies a snapshot and leaves the nearby list.
  w.nearby = {{"n", "N", "linux", "https://n.local:8080", {}}};
  w.snapshot.token = "new";
  const auto nearby_before = store->nearby().size();
  store_host_state_refresh(*store);
  w.drain();
  EXPECT_EQ(store->snapshot().token, "new");
  EXPECT_EQ(store->nearby().size(), nearby_before);
}

TEST(LocateSavedComputers, OnesFoundNearbyAreNotProbed) {
  ::quelt::testing::ConfigEnv env;
  viewer::Computer near, far;
  near.id = "near";
  near.url = "https://127.0.0.1:1";
  near.addrs = {"127.0.0.1"};
  far.id = "far";
  far.url = "https://127.0.0.1:1";  // nobody listens there
  far.addrs = {"127.0.0.1"};
  viewer::save_computers({near, far});
  const auto saved = locate_saved_computers({"near"});
  ASSERT_EQ(saved.computers.size(), 2u);
  EXPECT_EQ(saved.addresses.size(), 1u);
  ASSERT_TRUE(saved.addresses.contains("far"));
  EXPECT_FALSE(saved.addresses.at("far"));
  EXPECT_EQ(locate_saved_computers({}).addresses.size(), 2u);  // gone from nearby: probed
}

TEST(LocateSavedComputers, APoolBoundsTheLookUpsAndAllFinish) {
  ::quelt::testing::ConfigEnv env;
  std::vector<viewer::Computer> list;
  for (int i = 0; i < 20; ++i) {
    viewer::Computer c;
    c.id = "c" + std::to_string(i);
    c.name = c.id;
    c.url = "https://" + c.id + ".lan";
    c.addrs = {"10.0.0." + std::to_string(i + 1)};
    list.push_back(c);
  }
  viewer::save_computers(list);
  std::atomic<int> now{0}, most{0}, calls{0};
  auto find = [&](const viewer::Computer& c) -> std::optional<IpAddress> {
    const int running = ++now;
    for (int seen = most; running > seen && !most.compare_exchange_weak(seen, running);) {
    }
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --now;
    if (c.id == "c3") return std::nullopt;
    return ip_parse(c.addrs[0]);
  };
  const auto saved = locate_saved_computers({"c0"}, find, 4);
  EXPECT_EQ(calls, 19) << "every computer but the one left out";
  EXPECT_LE(most, 4);
  EXPECT_GE(most, 1);
  ASSERT_EQ(saved.addresses.size(), 19u);
  EXPECT_FALSE(saved.addresses.contains("c0"));
  EXPECT_FALSE(saved.addresses.at("c3"));
  EXPECT_EQ(saved.addresses.at("c7"), "10.0.0.8");
  calls = 0;
  std::vector<std::string> all;
  for (const auto& c : list) all.push_back(c.id);
  EXPECT_TRUE(locate_saved_computers(all, find, 4).addresses.empty());
  EXPECT_EQ(calls, 0);
}

TEST(TailnetListLoad, TheKindsFromTheTool) {
  ::quelt::testing::FakeTailscale tool;
  auto runtime = std::move(Runtime::build(1).value());
  auto load = [&] { return tailnet_list_load(runtime->context()); };

  tool.set("fail-version", "no");  // neither status nor version
  EXPECT_EQ(load().state, (TailnetState{1, ""}));
  tool.clear("fail-version");  // installed, status unreadable
  auto installed = load();
  EXPECT_EQ(installed.state, (TailnetState{2, ""}));
  EXPECT_TRUE(installed.peers.empty());
  tool.set("status.json", R"({"BackendState":"Stopped","Self":{"DNSName":"desk.tail1.ts.net."}})");
  EXPECT_EQ(load().state, (TailnetState{3, ""}));
  tool.set("status.json", R"({"BackendState":"Running","Self":{"DNSName":"desk.tail1.ts.net."}})");
  EXPECT_EQ(load().state, (TailnetState{4, "desk.tail1.ts.net"}));
  tool.set("status.json", R"({"BackendState":"Running","Self":{"DNSName":"desk.tail1.ts.net."},)"
                          R"("CertDomains":["desk.tail1.ts.net"]})");
  EXPECT_EQ(load().state, (TailnetState{5, "desk.tail1.ts.net"}));
}

TEST(TailnetListLoad, PeersWithTheirWakeFlagsByTheExactDnsText) {
  ::quelt::testing::FakeTailscale tool;
  auto runtime = std::move(Runtime::build(1).value());
  tool.set("status.json",
           R"({"BackendState":"Running","Self":{"DNSName":"desk.tail1.ts.net.","HostName":"desk",)"
           R"("OS":"linux","Online":true,"UserID":1},"CertDomains":["desk.tail1.ts.net"],"Peer":{)"
           R"("a":{"DNSName":"nas.tail1.ts.net.","HostName":"nas","OS":"linux","UserID":1},)"
           R"("b":{"DNSName":"atlas.tail1.ts.net.","HostName":"atlas","OS":"linux","UserID":1},)"
           R"("c":{"DNSName":"pc.tail1.ts.net.","HostName":"pc","OS":"linux","UserID":1},)"
           R"("d":{"DNSName":"box.tail1.ts.net.","HostName":"box","OS":"linux","Online":true,"UserID":1}}})");
  const auto peers_file = tool.dir() / "peers.json";
  // nas has a MAC; atlas only an empty list; pc only under another spelling.
  tool.set("peers.json", R"({"nas.tail1.ts.net":["02:00:00:00:00:02"],"atlas.tail1.ts.net":[],)"
                         R"("PC.tail1.ts.net":["02:00:00:00:00:03"],"box.tail1.ts.net":["02:00:00:00:00:04"]})");
  const auto list = tailnet_list_load(runtime->context(), peers_file);
  EXPECT_EQ(list.state, (TailnetState{5, "desk.tail1.ts.net"}));
  std::vector<std::string> dns;
  for (const auto& p : list.peers) dns.push_back(p.dns);
  EXPECT_EQ(dns, (std::vector<std::string>{"desk.tail1.ts.net", "nas.tail1.ts.net", "atlas.tail1.ts.net",
                                           "pc.tail1.ts.net", "box.tail1.ts.net"}));
  EXPECT_EQ(list.wake, (std::vector<bool>{false, true, false, false, true}));

  // The status answers once, then listing the peers fails: no rows.
  ::quelt::testing::TempDir wrap;
  std::filesystem::create_directories(wrap / "bin");
  {
    std::ofstream script(wrap / "bin" / "tailscale");
    script << "#!/bin/sh\nif [ -f \"" << (wrap / "once").string() << "\" ]; then exit 1; fi\n"
           << "touch \"" << (wrap / "once").string() << "\"\nexec \"" << (tool.bin() / "tailscale").string()
           << "\" \"$@\"\n";
  }
  ::chmod((wrap / "bin" / "tailscale").c_str(), 0755);
  ::quelt::testing::ScopedEnv path("PATH", (wrap / "bin").string() + ":/usr/bin:/bin");
  const auto failing = tailnet_list_load(runtime->context(), peers_file);
  EXPECT_EQ(failing.state, (TailnetState{5, "desk.tail1.ts.net"}));
  EXPECT_TRUE(failing.peers.empty());
  EXPECT_TRUE(failing.wake.empty());
}

TEST(Store, AChangedWakeFlagAloneIsAChange) {
  store_fakes::FakeWorld world;
  auto store = world.make();
  int changes = 0;
  store->observe([&] { ++changes; });
  TailnetList list;
  list.state = {4, "desk.tail1.ts.net"};
  list.peers = {tailscale::TailnetPeer{"nas", "nas.tail1.ts.net", "linux", false, false}};
  list.wake = {false};
  store->apply_tailnet(list, true);
  const int before = changes;
  store->apply_tailnet(list, true);
  EXPECT_EQ(changes, before);
  list.wake = {true};
  store->apply_tailnet(list, true);
  EXPECT_EQ(changes, before + 1);
  EXPECT_EQ(store->tailnet_wake(), (std::vector<bool>{true}));
}

}  // namespace
}  // namespace quelt::app
