#include "files/browse.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "files/browse_tasks.h"
#include "files/home_path.h"
#include "files/tickets.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace fs = std::filesystem;

namespace quelt::files {
namespace {

void write_file(const fs::path& p, const std::string& body = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << body;
}

std::string text_of(const Result<fs::path>& r, const fs::path& root) {
  if (!r) return "error: " + r.message();
  return "ok: " + fs::relative(*r, root).string();
}

// A home folder with links that point back in and out, and the host's
// configuration folder inside it.
class BrowseTest : public ::testing::Test {
  quelt::testing::ScopedTestMode test_mode_;  // first: it ends last
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.path());
    root_ = base_ / "home";
    write_file(root_ / "Documents/report.txt", "r");
    write_file(root_ / "a.txt", "aaa");
    write_file(root_ / "b.txt", "b");
    write_file(root_ / ".config/quelt/token", "secret");
    write_file(base_ / "outside/f.txt", "f");
    fs::create_symlink(base_ / "outside", root_ / "link-out");
    fs::create_symlink(base_ / "outside/f.txt", root_ / "file-out");
    fs::create_symlink(root_ / "Documents", root_ / "link-in");
  }
  quelt::testing::TempDir tmp_;
  quelt::testing::ScopedEnv config_{"QUELT_CONFIG_DIR", (tmp_.path() / "home/.config/quelt").string()};
  quelt::testing::ScopedEnv files_root_{"QUELT_FILES_ROOT", (tmp_.path() / "home").string()};
  fs::path base_, root_;
};

TEST_F(BrowseTest, HomePathCheck) {
  const std::string outside = "error: that's outside your home folder";
  const std::string not_inside = "error: not a path inside your home folder";
  struct Case {
    std::string requested, want;
  } cases[] = {
      {"", "ok: ."},
      {"/", "ok: ."},
      {".", "ok: ."},
      {"//./Documents/", "ok: Documents"},
      {"Documents\\report.txt", "ok: Documents/report.txt"},
      {"link-in/report.txt", "ok: Documents/report.txt"},
      {"../x", not_inside},
      {"Documents/../a.txt", not_inside},
      {"C:/x", not_inside},
      {"\\\\server\\share", not_inside},
      {"missing", "error: missing isn't there: No such file or directory"},
      {"link-out", outside},
      {"link-out/f.txt", outside},
      {"file-out", outside},
      {".config/quelt", outside},
      {".config/quelt/token", outside},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(home_path_check(root_, c.requested), root_), c.want) << c.requested;
  EXPECT_EQ(text_of(home_path_check(base_ / "gone", ""), root_),
            "error: the home folder isn't there: No such file or directory");
  EXPECT_FALSE(home_path_check("", "a.txt"));
}

TEST_F(BrowseTest, NameCheck) {
  struct Case {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"  Reports  ", "Reports"},
      {"a b", "a b"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"a/b", std::nullopt},
      {"a\\b", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {std::string(255, 'n'), std::string(255, 'n')},
      {std::string(256, 'n'), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = browse_name_check(c.name);
    if (c.want) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.message(), "that name can't be used");
    }
  }
}

TEST_F(BrowseTest, KindsOrderAndHiddenEntries) {
  fs::path d = root_ / "mix";
  for (const char* f : {"Report.PDF", "archive.tar.gz", "Notes", ".bashrc", "zeta.mp3", "Alpha.png", "b.json",
                        "\xC3\x89t\xC3\xA9.txt", "movie.MKV"}) {
    write_file(d / f);
  }
  fs::create_directories(d / "Tool.app");
  fs::create_directories(d / "zdir");
  fs::create_directories(d / "Adir");
  fs::create_symlink(base_ / "nowhere", d / "dangling");
  auto listing = browse_list(root_, "mix", false);
  ASSERT_TRUE(listing) << listing.message();
  EXPECT_EQ(listing->path, "mix");
  EXPECT_FALSE(listing->truncated);
  std::vector<std::string> got;
  for (const auto& e : listing->entries) {
    got.push_back(e.name + "|" + (e.dir ? "d" : "f") + "|" + e.kind + "|" + std::to_string(e.size));
  }
  EXPECT_EQ(got,
            (std::vector<std::string>{"Adir|d||0", "zdir|d||0", "Alpha.png|f|image|1", "archive.tar.gz|f|archive|1",
                                      "b.json|f|text|1", "movie.MKV|f|video|1", "Notes|f||1", "Report.PDF|f|pdf|1",
                                      "Tool.app|f|app|4096", "zeta.mp3|f|audio|1", "\xC3\x89t\xC3\xA9.txt|f|text|1"}));
  auto hidden = browse_list(root_, "/mix/", true);
  ASSERT_TRUE(hidden);
  ASSERT_EQ(hidden->entries.size(), got.size() + 1);
  bool has_bashrc = false;
  for (const auto& e : hidden->entries) has_bashrc |= e.name == ".bashrc" && e.kind.empty();
  EXPECT_TRUE(has_bashrc);
  EXPECT_GT(listing->entries[0].modified, 1600000000u);
}

TEST(BrowseSortKey, FullLowerCaseOfEveryScript) {
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {
      {"Report.PDF", "report.pdf"},
      {"\xC5\xB8", "\xC3\xBF"},                                  // Ÿ: ÿ, not Ź
      {"\xC5\xB9", "\xC5\xBA"},                                  // Ź: ź
      {"\xCE\xA3\xCE\x9F\xCE\xA3", "\xCF\x83\xCE\xBF\xCF\x82"},  // ΣΟΣ: σος, the last one final
      {"\xD4\xB1", "\xD5\xA1"},                                  // Armenian Ա: ա
      {"\xE1\xB2\x90", "\xE1\x83\x90"},                          // Georgian Ა: ა
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                          // fullwidth Ａ: ａ
      {"\xC4\xB0", "i\xCC\x87"},                                 // İ: i and a combining dot
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},  // a byte that is not UTF-8 stays
  };
  for (const auto& c : cases) EXPECT_EQ(browse_sort_key(c.name), c.key) << c.name;
}

TEST_F(BrowseTest, NamesSortByTheirLowerCaseInAnyScript) {
  fs::path d = root_ / "scripts";
  // Ÿ sorts as ÿ, before ā; Б as б, after а; the Greek capital among the small.
  for (const char* f : {"\xC4\x81", "\xC5\xB8", "\xD0\x91", "\xD0\xB0", "\xCE\xB2", "\xCE\x91"}) write_file(d / f);
  auto listing = browse_list(root_, "scripts", false);
  ASSERT_TRUE(listing) << listing.message();
  std::vector<std::string> got;
  for (const auto& e : listing->entries) got.push_back(e.name);
  EXPECT_EQ(got, (std::vector<std::string>{"\xC5\xB8", "\xC4\x81", "\xCE\x91", "\xCE\xB2", "\xD0\xB0", "\xD0\x91"}));
}

TEST_F(BrowseTest, ListingLimitRootPathAndErrors) {
  for (int i = 0; i < 6000; ++i) std::ofstream(root_ / "Documents" / ("f" + std::to_string(i)));
  auto big = browse_list(root_, "Documents", false);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->entries.size(), kListLimit);
  EXPECT_TRUE(big->truncated);
  auto top = browse_list(root_, "", false);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->path, "");
  struct Case {
    std::string path, error;
  } cases[] = {{"a.txt", "a.txt isn't a folder"},
               {"link-out", "that's outside your home folder"},
               {"../", "not a path inside your home folder"},
               {"nope", "nope isn't there: No such file or directory"}};
  for (const auto& c : cases) {
    auto r = browse_list(root_, c.path, false);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.message(), c.error);
  }
}

TEST_F(BrowseTest, ChangesAndTheirErrorTexts) {
  auto made = browse_mkdir(root_, "Documents", "  Reports ");
  ASSERT_TRUE(made) << made.message();
  EXPECT_TRUE(fs::is_directory(root_ / "Documents/Reports"));
  struct Case {
    std::string op, path, name, error;
  } cases[] = {
      {"mkdir", "Documents", "  Reports ", "  Reports  already exists"},
      {"mkdir", "Documents", "a/b", "that name can't be used"},
      {"mkdir", "link-out", "x", "that's outside your home folder"},
      {"mkdir", "a.txt", " inner", "can't make  inner: Not a directory"},
      {"rename", "", "x", "the home folder can't be renamed"},
      {"rename", "/", "x", "the home folder can't be renamed"},
      {"rename", "a.txt", "b.txt", "b.txt already exists"},
      {"rename", "a.txt", "..", "that name can't be used"},
      {"rename", "file-out", "mine.txt", "that's outside your home folder"},
      {"rename", "../a.txt", "c.txt", "not a path inside your home folder"},
      {"rename", ".config/quelt", "stolen", "that's outside your home folder"},
      {"trash", "", "", "the home folder can't go in the Trash"},
      {"trash", "link-out/f.txt", "", "that's outside your home folder"},
      {"trash", ".config/quelt/token", "", "that's outside your home folder"},
      {"trash", "gone.txt", "", "gone.txt isn't there: No such file or directory"},
  };
  for (const auto& c : cases) {
    Result<void> r;
    if (c.op == "mkdir") {
      auto m = browse_mkdir(root_, c.path, c.name);
      if (!m) r = m.error();
    } else if (c.op == "rename") {
      auto m = browse_rename(root_, c.path, c.name);
      if (!m) r = m.error();
    } else {
      r = browse_trash(root_, c.path);
    }
    ASSERT_FALSE(r) << c.op << " " << c.path;
    EXPECT_EQ(r.message(), c.error) << c.op << " " << c.path;
  }
  EXPECT_EQ(std::ifstream(base_ / "outside/f.txt").get(), 'f');
  EXPECT_TRUE(fs::exists(root_ / ".config/quelt/token"));
  auto renamed = browse_rename(root_, "link-in/report.txt", " final.txt ");
  ASSERT_TRUE(renamed) << renamed.message();
  EXPECT_EQ(*renamed, root_ / "Documents/final.txt");
  EXPECT_TRUE(fs::exists(root_ / "Documents/final.txt"));
}

TEST_F(BrowseTest, TestModeTrashKeepsBothCopies) {
  ASSERT_TRUE(browse_trash(root_, "a.txt"));
  write_file(root_ / "a.txt", "second");
  ASSERT_TRUE(browse_trash(root_, "/a.txt"));
  EXPECT_FALSE(fs::exists(root_ / "a.txt"));
  EXPECT_TRUE(fs::exists(root_ / ".Trash/a.txt"));
  EXPECT_TRUE(fs::exists(root_ / ".Trash/a (1).txt"));
  EXPECT_EQ(std::ifstream(root_ / ".Trash/a (1).txt").get(), 's');
}

// A folder and a link to the outside trade places all the time while the
// viewer lists, renames and trashes inside the folder: every change lands in
// the real folder or is refused, and nothing outside is read or touched.
TEST_F(BrowseTest, LinksSwappedInDuringAChangeNeverLeadOutside) {
  fs::create_directories(root_ / "d");
  write_file(root_ / "d/victim.txt", "inside");
  write_file(base_ / "outside/victim.txt", "outside");
  fs::create_symlink(base_ / "outside", root_ / "alt");
  const int real = ::open((root_ / "d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load())
      ::renameat2(AT_FDCWD, (root_ / "d").c_str(), AT_FDCWD, (root_ / "alt").c_str(), RENAME_EXCHANGE);
  });
  int renamed = 0, trashed = 0, listed = 0;
  for (int i = 0; i < 3000; ++i) {
    if (auto l = browse_list(root_, "d", false)) {
      ++listed;
      for (const auto& e : l->entries) EXPECT_NE(e.name, "f.txt") << "the listing read the outside folder";
    }
    if (browse_rename(root_, "d/victim.txt", "renamed.txt")) {
      ++renamed;
      if (::renameat(real, "renamed.txt", real, "victim.txt") != 0) {
        ADD_FAILURE() << "the rename did not land in the folder, round " << i;
        break;
      }
    }
    if (i % 10 == 0) {
      struct stat st {};
      if (::fstatat(real, "victim.txt", &st, 0) == 0 && browse_trash(root_, "d/victim.txt")) {
        ++trashed;
        std::ofstream(fs::path("/proc/self/fd") / std::to_string(real) / "victim.txt") << "inside";
      }
    }
  }
  stop = true;
  swapper.join();
  ::close(real);
  EXPECT_GT(renamed, 0);
  EXPECT_GT(trashed, 0);
  EXPECT_GT(listed, 0);
  EXPECT_EQ(std::ifstream(base_ / "outside/victim.txt").get(), 'o');
  std::set<std::string> outside;
  for (const auto& e : fs::directory_iterator(base_ / "outside")) outside.insert(e.path().filename().string());
  EXPECT_EQ(outside, (std::set<std::string>{"f.txt", "victim.txt"}));
}

TEST(RelParent, Table) {
  struct Case {
    const char* path;
    const char* parent;
  } cases[] = {{"a/b/c", "a/b"}, {"c", ""},        {"/c", ""}, {"c/", ""},
               {"a\\c", ""},     {"//a/b//", "a"}, {"", ""},   {"/", ""}};
  for (const auto& c : cases) EXPECT_EQ(rel_parent(c.path), c.parent) << c.path;
}

TEST(PickedPaths, LinesTrimmedAndEmptyOnesDropped) {
  EXPECT_EQ(picked_paths_from_output("/home/u/a b.txt\r\n\r\n  /home/u/c.pdf  \r\n"),
            (std::vector<std::string>{"/home/u/a b.txt", "/home/u/c.pdf"}));
  EXPECT_TRUE(picked_paths_from_output("").empty());
  EXPECT_TRUE(picked_paths_from_output(" \n\r\n").empty());
}

TEST(Tickets, LifetimeAndShape) {
  auto now = std::chrono::steady_clock::now();
  std::string t = browse_ticket_at(now);
  ASSERT_EQ(t.size(), 36u);
  EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(browse_ticket_valid_at(t, now + std::chrono::seconds(899)));
  EXPECT_FALSE(browse_ticket_valid_at(t, now + std::chrono::seconds(900)));
  EXPECT_FALSE(browse_ticket_valid_at(t.substr(0, 35), now));
  EXPECT_FALSE(browse_ticket_valid_at(t + "0", now));
  EXPECT_FALSE(browse_ticket_valid_at("", now));
  EXPECT_FALSE(browse_ticket_valid_at(std::string(36, '0'), now));
  // Issuing later prunes the old one for good.
  std::string later = browse_ticket_at(now + std::chrono::seconds(1000));
  EXPECT_NE(later, t);
  EXPECT_FALSE(browse_ticket_valid_at(t, now));
}

TEST_F(BrowseTest, FilesMessageCarriesListingOrError) {
  auto ok = files_list_msg("Documents", false, 7);
  EXPECT_EQ(ok.path, "Documents");
  EXPECT_EQ(ok.entries.size(), 1u);
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.req, std::optional<uint32_t>(7));
  EXPECT_TRUE(browse_ticket_valid(ok.ticket));
  auto bad = files_list_msg("../etc", false, std::nullopt);
  EXPECT_EQ(bad.path, "../etc");
  EXPECT_TRUE(bad.entries.empty());
  EXPECT_EQ(bad.ticket, "");
  EXPECT_EQ(bad.error, std::optional<std::string>("not a path inside your home folder"));
}

// One line per message a task sent: "error: ..." or "files <path> [names]
// req=<n>" or "thumb <path> <has data>".
std::vector<std::string> run_task(const std::function<void(const SendMsg&)>& task) {
  std::vector<std::string> out;
  task([&](messages::ServerMsg m) {
    if (auto* e = std::get_if<messages::server::Error>(&m)) {
      out.push_back("error: " + e->msg);
    } else if (auto* f = std::get_if<messages::server::Files>(&m)) {
      std::string line = "files " + f->path + " [";
      for (const auto& e : f->entries) line += e.name + ",";
      line += "]";
      if (f->req) line += " req=" + std::to_string(*f->req);
      if (f->error) line += " error=" + *f->error;
      out.push_back(line);
    } else if (auto* t = std::get_if<messages::server::FilesThumb>(&m)) {
      out.push_back("thumb " + t->path + (t->data ? " data" : " none"));
    } else {
      out.push_back("other");
    }
  });
  return out;
}

TEST_F(BrowseTest, TasksAnswerWithTheRightMessagesAndFolders) {
  write_file(root_ / "x/y/c.txt");
  write_file(root_ / "x/y/.dot");
  using V = std::vector<std::string>;
  quelt::testing::LogCapture log;
  struct Case {
    std::function<void(const SendMsg&)> task;
    V want;
  } cases[] = {
      {[](const SendMsg& s) { files_rename_task("x/y/c.txt", "d.txt", s); }, V{"files x/y [d.txt,]"}},
      {[](const SendMsg& s) { files_rename_task("/b.txt/", "a.txt", s); },
       V{"error: a.txt already exists", "files  [Documents,link-in,link-out,x,a.txt,b.txt,file-out,]"}},
      {[](const SendMsg& s) { files_rename_task("x/nope\\c", "z", s); },
       V{"error: x/nope\\c isn't there: No such file or directory", "files x [y,]"}},
      {[](const SendMsg& s) { files_rename_task("a\\c", "z", s); },
       V{"error: a\\c isn't there: No such file or directory",
         "files  [Documents,link-in,link-out,x,a.txt,b.txt,file-out,]"}},
      {[](const SendMsg& s) { files_rename_task("", "z", s); },
       V{"error: the home folder can't be renamed", "files  [Documents,link-in,link-out,x,a.txt,b.txt,file-out,]"}},
      {[](const SendMsg& s) { files_mkdir_task("x", " Reports ", s); }, V{"files x [Reports,y,]"}},
      {[](const SendMsg& s) { files_mkdir_task("x", " Reports ", s); },
       V{"error:  Reports  already exists", "files x [Reports,y,]"}},
      {[](const SendMsg& s) { files_trash_task("/", s); },
       V{"error: the home folder can't go in the Trash",
         "files  [Documents,link-in,link-out,x,a.txt,b.txt,file-out,]"}},
      {[](const SendMsg& s) { files_trash_task("x/y/d.txt", s); }, V{"files x/y []"}},
      {[](const SendMsg& s) { files_list_task("x/y", true, 9, s); }, V{"files x/y [.dot,] req=9"}},
      {[](const SendMsg& s) { files_list_task("../x", false, 2, s); },
       V{"files ../x [] req=2 error=not a path inside your home folder"}},
      {[](const SendMsg& s) { files_thumb_task("x", s); }, V{"thumb x none"}},
      {[](const SendMsg& s) { files_thumb_task("missing.png", s); }, V{"thumb missing.png none"}},
  };
  int i = 0;
  for (const auto& c : cases) EXPECT_EQ(run_task(c.task), c.want) << "case " << i++;
  EXPECT_NE(log.text().find("info file browser: moved x/y/d.txt to the Trash"), std::string::npos) << log.text();
  EXPECT_TRUE(fs::exists(root_ / ".Trash/d.txt"));
}

}  // namespace
}  // namespace quelt::files
