#include "secrets/token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <vector>

#include "base/atomic_file.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::run_child;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_child;

std::string slurp(const fs::path& p) { return *read_file(p).bytes; }

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

bool is_hex32(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(TokenLoadOrCreate, MakesATokenOwnerOnlyInAnOwnerOnlyFolder) {
  TempDir dir;
  fs::path path = dir / "config/token";
  auto token = token_load_or_create(path);
  ASSERT_TRUE(token.ok()) << token.message();
  EXPECT_TRUE(is_hex32(*token));
  EXPECT_EQ(slurp(path), *token);  // no line end
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir / "config"), 0700u);
  EXPECT_FALSE(fs::exists(dir / "config/token.tmp"));
  auto again = token_load_or_create(path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *token);
}

// Only a missing file makes a new token: a blank one, or one that breaks the
// rule, is refused with why and left as it was, so that no device's token
// stops working in silence and no weak token opens the host.
TEST(TokenLoadOrCreate, MakesANewTokenOnlyWhenTheFileIsMissing) {
  TempDir dir;
  fs::path path = dir / "token";
  const std::pair<std::string, std::string> refused[] = {
      {"\n", "is blank"},
      {" abc \n", "holds a token that isn't taken (use at least 12 characters)"},
      {"aaaaaaaaaaaaaaaa", "holds a token that isn't taken (use more than one character over and over)"},
      {"PasswordPassword", "holds a token that isn't taken (that one is among the first a guesser tries"},
  };
  for (const auto& [text, why] : refused) {
    std::ofstream(path) << text;
    auto r = token_load_or_create(path);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.message().find("the token file " + path.string() + " " + why), 0u) << r.message();
    EXPECT_NE(r.message().find("quelt token --set"), std::string::npos) << r.message();
    EXPECT_EQ(slurp(path), text);
    EXPECT_FALSE(token_read(path)) << text;
  }

  std::ofstream(path) << "  my-own.token_1234 \r\n";
  auto kept = token_load_or_create(path);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, "my-own.token_1234");
  EXPECT_EQ(slurp(path), "  my-own.token_1234 \r\n");  // not rewritten

  fs::remove(path);
  auto fresh = token_load_or_create(path);
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(is_hex32(*fresh));
  EXPECT_EQ(slurp(path), *fresh);
}

TEST(TokenLoadOrCreate, AReadFailureIsAnErrorNotANewToken) {
  TempDir dir;
  fs::create_directory(dir / "token");  // present but not readable as a file
  auto r = token_load_or_create(dir / "token");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("Is a directory"), std::string::npos) << r.message();

  std::ofstream(dir / "t2", std::ios::binary) << "\xff\xfe"
                                                 "abc";
  auto bad = token_load_or_create(dir / "t2");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(slurp(dir / "t2"),
            "\xff\xfe"
            "abc");  // left as it was
}

TEST(TokenLoadOrCreate, ProcessesStartingTogetherAgreeOnOneToken) {
  TempDir dir;
  fs::path path = dir / "token";
  std::vector<pid_t> kids;
  for (int i = 0; i < 6; ++i) {
    kids.push_back(run_child([&, i] {
      auto t = token_load_or_create(path);
      if (!t) return 1;
      std::ofstream(dir / ("seen" + std::to_string(i))) << *t;
      return 0;
    }));
  }
  for (pid_t k : kids) ASSERT_EQ(wait_child(k), 0);
  std::set<std::string> seen;
  for (int i = 0; i < 6; ++i) seen.insert(slurp(dir / ("seen" + std::to_string(i))));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(*seen.begin(), slurp(path));
}

TEST(TokenRead, GivesNothingForMissingOrBlankAndUsesTheConfigFolderByDefault) {
  TempDir dir;
  ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  EXPECT_FALSE(token_read());
  std::ofstream(dir / "token") << " \n";
  EXPECT_FALSE(token_read());
  std::ofstream(dir / "token") << " abc \n";
  EXPECT_FALSE(token_read()) << "a token the rule refuses opens nothing";
  std::ofstream(dir / "token") << " my-own.token_1234 \n";
  EXPECT_EQ(token_read(), "my-own.token_1234");
  EXPECT_FALSE(token_read(dir / "other"));
}

struct ChosenCase {
  std::string token;
  std::string error;  // empty: accepted
};

TEST(TokenFileWrite, ChecksTheChosenTokenInOrder) {
  const ChosenCase cases[] = {
      {std::string(11, 'a'), "use at least 12 characters"},
      {std::string(129, 'a'), "use at most 128 characters"},
      {"abcdef ghijk", "use only letters, digits and - . _ ~"},
      {std::string(129, 'a') + " ", "use at most 128 characters"},
      {"abc\xc3\xa9"
       "defghijkl",
       "use only letters, digits and - . _ ~"},
      {"Abc-def.ghi_jkl~0123", ""},
      {std::string(127, 'z') + "y", ""},
      {std::string(128, 'z'), "use more than one character over and over"},
      {"abcdefghijklmnop", "that one is among the first a guesser tries; use a token of your own"},
      {"9876543210987", "that one is among the first a guesser tries; use a token of your own"},
      {"QwertyUiopAS", "that one is among the first a guesser tries; use a token of your own"},
  };
  TempDir dir;
  fs::path path = dir / "token";
  std::ofstream(path) << "old-token-value";
  for (const auto& c : cases) {
    auto r = token_file_write(path, c.token);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.message();
      EXPECT_EQ(slurp(path), c.token);
      EXPECT_EQ(mode_of(path), 0600u);
    } else {
      ASSERT_FALSE(r.ok()) << c.token;
      EXPECT_EQ(r.message(), c.error);
    }
  }
}

TEST(TokenFileWrite, AFailedWriteKeepsTheOldToken) {
  TempDir dir;
  fs::path path = dir / "token";
  std::ofstream(path) << "old-token-value";
  fs::create_directory(dir / "token.tmp");
  std::ofstream(dir / "token.tmp/x") << "";
  EXPECT_FALSE(token_file_write(path, "new-token-value").ok());
  EXPECT_EQ(slurp(path), "old-token-value");
}

}  // namespace
}  // namespace quelt
