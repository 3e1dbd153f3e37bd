#include "directory/store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "base/atomic_file.h"
#include "testing/temp_dir.h"

namespace quelt::directory {
namespace {

namespace fs = std::filesystem;

class DirectoryStore : public ::testing::Test {
 protected:
  fs::path config() const { return dir_ / "config"; }
  fs::path file() const { return config() / "directory.json"; }
  void write(const std::string& bytes) const {
    fs::create_directories(config());
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  std::string read() const {
    auto r = read_file(file());
    return r.bytes ? *r.bytes : std::string("<missing>");
  }

  testing::TempDir dir_;
  testing::ScopedEnv env_{"QUELT_CONFIG_DIR", (dir_ / "config").string()};
};

TEST_F(DirectoryStore, MissingFileIsAnEmptyDirectory) {
  EXPECT_EQ(directory_path(), file());
  EXPECT_EQ(scim_directory_load(), Directory{});
  auto read = directory_read(file());
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_EQ(*read, Directory{});
}

TEST_F(DirectoryStore, MissingKeysTakeTheirDefaults) {
  write(R"({"users":[{"id":"u1","user_name":"ann@example.com","extra":[1]}],"later":true})");
  Directory d = scim_directory_load();
  ASSERT_EQ(d.users.size(), 1u);
  EXPECT_EQ(d.users[0], (User{"u1", "ann@example.com", true, std::nullopt, std::nullopt, {}}));
  EXPECT_TRUE(d.groups.empty());
  EXPECT_TRUE(d.removed.empty());

  write(R"({"groups":[{"id":"g1","display_name":"Sales"}]})");
  d = scim_directory_load();
  ASSERT_EQ(d.groups.size(), 1u);
  EXPECT_EQ(d.groups[0], (DirectoryGroup{"g1", "Sales", std::nullopt, {}}));
}

TEST_F(DirectoryStore, DamagedFilesReadEmptyAndSayWhyToChanges) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {R"({"users":[{"id":"u1"}]})", "missing field `user_name` at line 1 column 21"},
      {R"({"groups":[{"id":"g1","members":[]}]})", "missing field `display_name` at line 1 column 35"},
      {R"({"users":[]} x)", "trailing characters at line 1 column 14"},
      {R"({"users":[{"id":"u1","user_name":"a","emails":null}]})",
       "invalid type: null, expected a sequence at line 1 column 50"},
      {R"([[],[],[]])", "expected a JSON object"},
      {"{\"users\":[", "EOF while parsing a list at line 1 column 10"},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(scim_directory_load(), Directory{}) << c.text;
    auto read = directory_read(file());
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.message(), c.why) << c.text;
  }
  // Only white space holds nothing to lose, where no directory was kept.
  fs::remove(config() / "directory.seen");
  write(" \n");
  EXPECT_TRUE(directory_read(file()).ok());

  // A file that can't be read at all.
  fs::remove(file());
  fs::create_directory(file());
  auto unreadable = directory_read(file());
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.message(), "can't read " + file().string() + ": Is a directory");
  EXPECT_EQ(scim_directory_load(), Directory{});
}

// Once a directory was written or read here, a missing or blank file is
// damage: read as empty it would let in everyone it refuses. A SCIM token
// alone doesn't make it so: the provider's first requests find an empty one.
TEST_F(DirectoryStore, AMissingOrBlankFileIsDamageOnceADirectoryWasKeptHere) {
  for (const bool by_save : {true, false}) {
    SCOPED_TRACE(by_save ? "a save" : "a read");
    fs::remove_all(config());
    fs::create_directories(config());
    std::ofstream(config() / "scim-token") << "0123456789abcdef0123456789abcdef";
    EXPECT_FALSE(directory_expected(file()));
    EXPECT_TRUE(directory_read(file()).ok());
    if (by_save) {
      ASSERT_TRUE(scim_directory_save(Directory{}));
    } else {
      write("{}");
      ASSERT_TRUE(directory_read(file()).ok());
    }
    EXPECT_TRUE(directory_expected(file()));
    fs::remove(file());
    auto missing = directory_read(file());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.message(), "it is missing, though this computer keeps one");
    write(" \n");
    auto blank = directory_read(file());
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.message(), "it is blank, though this computer keeps one");
    write("{}");
    EXPECT_TRUE(directory_read(file()).ok());
  }
}

TEST_F(DirectoryStore, SavesEveryKeyInOrderWithNulls) {
  ASSERT_TRUE(scim_directory_save(Directory{}).ok());
  EXPECT_EQ(read(), "{\n  \"users\": [],\n  \"groups\": [],\n  \"removed\": []\n}");

  Directory d;
  d.users.push_back(User{"u1", "Ann", false, std::nullopt, "x-1", {"ann@example.com", "a@example.org"}});
  d.users.push_back(User{"u2", "bob", true, "Bob \"B\"", std::nullopt, {}});
  d.groups.push_back(DirectoryGroup{"g1", "Sales", std::nullopt, {"u1", "nobody"}});
  d.removed = {"carol"};
  ASSERT_TRUE(scim_directory_save(d).ok());
  EXPECT_EQ(read(), R"({
  "users": [
    {
      "id": "u1",
      "user_name": "Ann",
      "active": false,
      "display_name": null,
      "external_id": "x-1",
      "emails": [
        "ann@example.com",
        "a@example.org"
      ]
    },
    {
      "id": "u2",
      "user_name": "bob",
      "active": true,
      "display_name": "Bob \"B\"",
      "external_id": null,
      "emails": []
    }
  ],
  "groups": [
    {
      "id": "g1",
      "display_name": "Sales",
      "external_id": null,
      "members": [
        "u1",
        "nobody"
      ]
    }
  ],
  "removed": [
    "carol"
  ]
})");
  EXPECT_EQ(scim_directory_load(), d);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the file and its marker are left in the folder: no temporary file stays behind.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(config())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"directory.json", "directory.seen"}));
}

TEST_F(DirectoryStore, FailedSaveLeavesTheFileAlone) {
  // The configuration folder's parent is a file: nothing can be made there.
  std::ofstream(dir_ / "blocker") << "x";
  testing::ScopedEnv env("QUELT_CONFIG_DIR", (dir_ / "blocker" / "config").string());
  auto saved = scim_directory_save(Directory{});
  EXPECT_FALSE(saved.ok());
  EXPECT_FALSE(saved.message().empty());

  // A folder in the file's place can't be renamed over.
  testing::ScopedEnv back("QUELT_CONFIG_DIR", config().string());
  fs::create_directories(file());
  EXPECT_FALSE(scim_directory_save(Directory{}).ok());
  EXPECT_TRUE(fs::is_directory(file()));
}

}  // namespace
}  // namespace quelt::directory
