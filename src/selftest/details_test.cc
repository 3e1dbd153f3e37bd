// What the later checks read and print, and the files the self-test makes
// and removes on this computer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "selftest/check_details.h"
#include "selftest/checks_shared.h"
#include "selftest/local_files.h"

namespace quelt::selftest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(SelftestDetails, TheSecondDisplaysIdOrNone) {
  auto displays = [](Event second) { return std::vector<Event>{Event{{"id", 0}}, std::move(second)}; };
  EXPECT_EQ(second_display_id(displays(Event{{"id", 1}, {"width", 1280}})), std::optional<uint64_t>(1));
  EXPECT_EQ(second_display_id({Event{{"id", 0}}}), std::nullopt);  // one display
  EXPECT_EQ(second_display_id({}), std::nullopt);
  for (const char* id : {"-1", "1.5", "1.0", "\"1\"", "null"}) {
    EXPECT_EQ(second_display_id(displays(Event{{"id", Event::parse(id)}})), std::nullopt) << id;
  }
  EXPECT_EQ(second_display_id(displays(Event::array({1}))), std::nullopt);
}

TEST(SelftestDetails, PreviewsWindowsAndCounts) {
  EXPECT_TRUE(previews_event(Event::parse(R"({"t":"thumbs","thumbs":[{"id":0}]})")));
  EXPECT_FALSE(previews_event(Event::parse(R"({"t":"thumbs","thumbs":[]})")));
  EXPECT_FALSE(previews_event(Event::parse(R"({"t":"thumbs","thumbs":{"0":1}})")));
  EXPECT_FALSE(previews_event(Event::parse(R"({"t":"windows","thumbs":[1]})")));

  const Event windows = Event::parse(R"({"t":"windows","windows":[{"id":7,"title":"a"},{"id":8}]})");
  EXPECT_EQ(first_window_id(windows), std::optional<uint64_t>(7));
  EXPECT_EQ(windows_listed(windows), 2u);
  EXPECT_EQ(first_window_id(Event::parse(R"({"t":"windows","windows":[{"id":-7}]})")), std::nullopt);
  EXPECT_EQ(first_window_id(Event::parse(R"({"t":"windows","windows":[]})")), std::nullopt);
  EXPECT_EQ(first_window_id(std::nullopt), std::nullopt);
  EXPECT_EQ(windows_listed(Event::parse(R"({"t":"windows","windows":"none"})")), 0u);
  EXPECT_EQ(windows_listed(std::nullopt), 0u);

  EXPECT_EQ(update_count_of(nullptr), 0u);
  for (auto [body, count] : std::vector<std::pair<const char*, uint64_t>>{
           {R"({"count":3})", 3}, {R"({"count":-3})", 0}, {R"({"count":3.0})", 0}, {R"({})", 0}, {"[3]", 0}}) {
    const json updates = json::parse(body);
    EXPECT_EQ(update_count_of(&updates), count) << body;
  }
  EXPECT_EQ(last_record_text({}), "");
  EXPECT_EQ(last_record_text({json("quelt"), json{{"size", json::array({1280, 800})}}}), R"({"size":[1280,800]})");
  EXPECT_EQ(last_record_text({json("toggle")}), "\"toggle\"");
}

TEST(SelftestDetails, ThreeNewPrivacyRecordsFail) {
  const std::vector<json> before = {json(true)};
  auto after = before;
  after.insert(after.end(), {json(true), json(false)});
  EXPECT_TRUE(privacy_toggled_in(after, before.size()));
  after.push_back(json(true));
  EXPECT_FALSE(privacy_toggled_in(after, before.size()));
}

TEST(SelftestDetails, SharpTextDetailInItsThreeForms) {
  EXPECT_EQ(sharp_detail(std::nullopt, 3), "mode , 3 pictures");
  EXPECT_EQ(sharp_detail(Event{{"t", "sharp"}}, 2), "mode null, 2 pictures");
  EXPECT_EQ(sharp_detail(Event{{"t", "sharp"}, {"mode", "sharp"}}, 1), "mode \"sharp\", 1 pictures");
}

TEST(SelftestDetails, TheFileToFetchIsTheFirstSmallFile) {
  auto listing = [](const char* entries) {
    return std::optional<Event>(Event::parse(std::string(R"({"t":"files","req":7,"entries":)") + entries + "}"));
  };
  struct {
    const char* entries;
    const char* chosen;  // its name, or null
  } cases[] = {
      {R"([{"name":"d","dir":true,"size":1},{"name":"f","dir":false,"size":1048575}])", "f"},
      {R"([{"name":"big","dir":false,"size":1048576},{"name":"ok","dir":false,"size":0}])", "ok"},
      {R"([{"name":"half","dir":false,"size":10.5},{"name":"whole","dir":false,"size":10.0}])", nullptr},
      {R"([{"name":"neg","dir":false,"size":-1}])", nullptr},
      {R"([{"name":"nodir","size":1},{"name":"nosize","dir":false},{"name":"textdir","dir":"false","size":1}])",
       nullptr},
      {R"([])", nullptr},
      {R"({"name":"f","dir":false,"size":1})", nullptr},
  };
  for (const auto& c : cases) {
    auto chosen = chosen_file_entry(listing(c.entries));
    if (c.chosen) {
      ASSERT_TRUE(chosen) << c.entries;
      EXPECT_EQ((*chosen)["name"], c.chosen);
    } else {
      EXPECT_FALSE(chosen) << c.entries;
    }
  }
  EXPECT_FALSE(chosen_file_entry(std::nullopt));
  EXPECT_FALSE(chosen_file_entry(Event{{"t", "files"}}));

  const Event file = Event::parse(R"({"name":"small.txt","dir":false,"size":34})");
  EXPECT_EQ(file_browser_detail(file, {}), "\"small.txt\"");
  EXPECT_EQ(file_browser_detail(std::nullopt, {"\"no\"", "null"}), "\"no\"; null");
  EXPECT_EQ(file_browser_detail(Event::parse(R"({"dir":false,"size":1})"), {}), "null");
  EXPECT_EQ(file_browser_detail(std::nullopt, {}), "") << "nothing to say: no dash in the report";
}

TEST(SelftestDetails, TheNewestFileIsTakenFromTheEnd) {
  std::vector<Event> events = {Event{{"t", "_file"}, {"name", "old.txt"}}, Event{{"t", "chat"}},
                               Event{{"t", "_file"}, {"name", "new.txt"}}, Event{{"t", "files"}, {"name", "x"}}};
  EXPECT_EQ(newest_file_name(events), "\"new.txt\"");
  EXPECT_EQ(count_tagged(events, "_file"), 2u);
  events.push_back(Event{{"t", "_file"}});
  EXPECT_EQ(newest_file_name(events), "null");
  EXPECT_EQ(newest_file_name({Event{{"t", "chat"}}}), "");
}

TEST(SelftestDetails, RecordingNamesEventsAndDetail) {
  for (const char* name : {"Quelt 2026-12-19 04-18 Quelt app on vm.mp4", "Quelt 2026-12-19 04-18 viewer part 2.mp4",
                           "Quelt 2026-12-19 04-18 viewer (1).mp4"}) {
    EXPECT_TRUE(recording_file_name(name)) << name;
  }
  for (const char* name :
       {"Quelt 2026-12-19 04-18 .mp4", "Quelt 2026-12-19 04-18 viewer.mp4.txt", "notes 2026-12-19 04-18 viewer.mp4",
        "Quelt 2026-1-19 04-18 viewer.mp4", "Quelt .mp4", "Quelt 2026-12-19 0418 viewer.mp4", ".bashrc", ""}) {
    EXPECT_FALSE(recording_file_name(name)) << name;
  }
  EXPECT_TRUE(recording_event(Event{{"t", "recording"}, {"on", true}}, true));
  EXPECT_FALSE(recording_event(Event{{"t", "recording"}, {"on", 1}}, true));
  EXPECT_FALSE(recording_event(Event{{"t", "recording"}, {"on", true}}, false));
  EXPECT_FALSE(recording_event(Event{{"t", "recording"}}, false));
  EXPECT_EQ(recording_detail("/v/a.mp4", true), "/v/a.mp4 (made, then deleted)");
  EXPECT_EQ(recording_detail("/v/a.mp4", false), "/v/a.mp4 (on the host)");
  EXPECT_EQ(recording_detail(std::nullopt, false), " (on the host)");
}

TEST(SelftestDetails, ThePeersFileNamesTheMadeUpPeer) {
  EXPECT_EQ(peers_file_text(), "{\"" + std::string(kWakeName) + "\":[\"aa:bb:cc:dd:ee:01\"]}");
  // The peers a folder holds stay; a file that is no JSON object is not touched.
  const std::string mine = R"({"my-laptop.example-tailnet.ts.net":["aa:bb:cc:dd:ee:99"]})";
  const auto merged = peers_file_with_test_peer(mine);
  ASSERT_TRUE(merged);
  const auto peers = nlohmann::json::parse(*merged);
  EXPECT_EQ(peers["my-laptop.example-tailnet.ts.net"], nlohmann::json::array({"aa:bb:cc:dd:ee:99"}));
  EXPECT_EQ(peers[std::string(kWakeName)], nlohmann::json::array({"aa:bb:cc:dd:ee:01"}));
  EXPECT_EQ(peers_file_with_test_peer(std::nullopt), peers_file_text());
  for (const char* unusable : {"", "not json", "[1,2]", "\"text\""}) {
    EXPECT_FALSE(peers_file_with_test_peer(std::string(unusable))) << unusable;
  }
}

class SelftestLocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("quelt-local-files-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string read(const fs::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  fs::path dir;
  fs::path usual() const { return dir / ("quelt-selftest-token-" + std::to_string(::getpid())); }
};

TEST_F(SelftestLocalFiles, TheTokenFileIsNewAndPrivate) {
  auto made = token_file_create(dir, "secret-token");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, usual());
  EXPECT_EQ(read(*made), "secret-token");
  EXPECT_EQ(mode_of(*made), 0600u);
  // A leftover regular file of ours under that name is replaced, made anew 0600.
  fs::remove(*made);
  std::ofstream(usual()) << "old and longer content";
  fs::permissions(usual(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  made = token_file_create(dir, "t2");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, usual());
  EXPECT_EQ(read(*made), "t2");
  EXPECT_EQ(mode_of(*made), 0600u);
}

TEST_F(SelftestLocalFiles, ALinkOrAFolderThereIsLeftAndAFreshNameTaken) {
  const fs::path target = dir / "someone's file";
  std::ofstream(target) << "keep me";
  fs::create_symlink(target, usual());
  auto made = token_file_create(dir, "secret-token");
  ASSERT_TRUE(made);
  EXPECT_NE(*made, usual());
  EXPECT_EQ(made->parent_path(), dir);
  EXPECT_TRUE(made->filename().string().starts_with(usual().filename().string() + "-"));
  EXPECT_EQ(read(*made), "secret-token");
  EXPECT_EQ(mode_of(*made), 0600u);
  EXPECT_TRUE(fs::is_symlink(usual()));
  EXPECT_EQ(read(target), "keep me");

  fs::remove(usual());
  fs::create_directory(usual());
  auto beside = token_file_create(dir, "x");
  ASSERT_TRUE(beside);
  EXPECT_NE(*beside, usual());
  EXPECT_TRUE(fs::is_directory(usual()));
  EXPECT_FALSE(token_file_create(dir / "missing", "x"));
}

TEST_F(SelftestLocalFiles, OnlyARecordingOfTheHostsNamingIsDeleted) {
  const fs::path rec = dir / "Quelt 2026-12-19 04-18 viewer.mp4";
  std::ofstream(rec) << "video";
  const fs::path other = dir / "holiday.mp4";
  std::ofstream(other) << "keep";
  const fs::path link = dir / "Quelt 2026-12-19 04-18 link.mp4";
  fs::create_symlink(other, link);
  const fs::path folder = dir / "Quelt 2026-12-19 04-18 folder.mp4";
  fs::create_directory(folder);

  EXPECT_FALSE(recording_remove(other));
  EXPECT_FALSE(recording_remove(link));
  EXPECT_FALSE(recording_remove(folder));
  EXPECT_FALSE(recording_remove(dir / "Quelt 2026-12-19 04-18 missing.mp4"));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(recording_remove(rec));
  EXPECT_FALSE(fs::exists(rec));
}

}  // namespace
}  // namespace quelt::selftest
