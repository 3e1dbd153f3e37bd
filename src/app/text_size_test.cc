#include "app/text_size.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"

namespace quelt::app {
namespace {

namespace fs = std::filesystem;

class TextSizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("text_size_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file() const { return dir_ / "cfg" / "app.json"; }
  void write(const std::string& text) {
    fs::create_directories(file().parent_path());
    ASSERT_TRUE(write_file_atomic(file(), text));
  }
  nlohmann::json read() const { return nlohmann::json::parse(*read_file(file()).bytes); }
  fs::path dir_;
};

TEST_F(TextSizeTest, ReadsOnlyTheSteps) {
  struct Case {
    const char* file;
    float size;
  };
  const Case cases[] = {
      {nullptr, 14},
      {"{\"textSize\": 18}", 18},
      {"{\"textSize\": 18.0}", 18},
      {"{\"textSize\": 15}", 14},
      {"{\"textSize\": \"18\"}", 14},
      {"{\"other\": 1}", 14},
      {"[18]", 14},
      {"{\"textSize\": 18", 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    fs::remove_all(dir_ / "cfg");
    if (c.file) write(c.file);
    TextSizeStore store(file());
    EXPECT_EQ(store.load(), c.size);
  }
}

TEST_F(TextSizeTest, StepsAtTheEnds) {
  struct Case {
    float from;
    float bigger, smaller;
  };
  const Case cases[] = {{24, 24, 22}, {12, 13, 12}, {13, 14, 12}, {14, 16, 13}, {15, 16, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    write("{\"textSize\": " + std::to_string(c.from) + "}");
    EXPECT_EQ(TextSizeStore(file()).bigger(), c.bigger);
    write("{\"textSize\": " + std::to_string(c.from) + "}");
    EXPECT_EQ(TextSizeStore(file()).smaller(), c.smaller);
  }
}

TEST_F(TextSizeTest, FifteenReadsAsFourteenThenBiggerWritesSixteenKeepingOtherKeys) {
  write("{\"theme\": \"blue\", \"textSize\": 15}");
  TextSizeStore store(file());
  EXPECT_EQ(store.bigger(), 16);
  auto object = read();
  EXPECT_EQ(object["textSize"], 16.0);
  EXPECT_TRUE(object["textSize"].is_number_float());
  EXPECT_EQ(object["theme"], "blue");
  EXPECT_EQ(store.actual(), 14);
  EXPECT_EQ(read()["textSize"], 14.0);
}

TEST_F(TextSizeTest, CachedAfterTheFirstRead) {
  write("{\"textSize\": 20}");
  TextSizeStore store(file());
  EXPECT_EQ(store.load(), 20);
  write("{\"textSize\": 12}");
  EXPECT_EQ(store.load(), 20);
}

TEST_F(TextSizeTest, DeletedFolderIsMadeAgainAndDamagedFileReplaced) {
  TextSizeStore store(file());
  EXPECT_EQ(store.save(22), 22);
  EXPECT_EQ(read()["textSize"], 22.0);
  write("not json, \"kept\": 1");
  EXPECT_EQ(store.save(99), 14) << "only a step is ever used";
  EXPECT_EQ(read(), nlohmann::json({{"textSize", 14.0}}));
}

TEST_F(TextSizeTest, AWriteThatFailsStillApplies) {
  fs::create_directories(dir_);
  write_file_atomic(dir_ / "blocker", "x").ok();
  TextSizeStore store(dir_ / "blocker" / "app.json");
  EXPECT_EQ(store.save(18), 18);
  EXPECT_EQ(store.load(), 18);
}

}  // namespace
}  // namespace quelt::app
