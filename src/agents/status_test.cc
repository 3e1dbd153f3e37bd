#include "agents/status.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

TEST(AgentStatus, ReadingTheFile) {
  struct Row {
    std::optional<std::string> content;  // none: no file
    AgentFlags flags;
  };
  const std::vector<Row> rows = {
      {std::nullopt, {false, false}},
      {R"({"paused":true,"stopped":false})", {true, false}},
      {R"({"paused":true,"stopped":true})", {false, true}},
      {R"({"paused":"yes"})", {false, false}},
      {R"({})", {false, false}},
      {"[true]", {false, true}},
      {"not json", {false, true}},
      {"", {false, true}},
  };
  for (const auto& row : rows) {
    testing::TempDir dir;
    auto file = dir.path() / "agent-status.json";
    if (row.content) write(file, *row.content);
    EXPECT_EQ(agent_status_read(file), row.flags) << row.content.value_or("(none)");
  }
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "agent-status.json");  // there, but not a file to read
  EXPECT_EQ(agent_status_read(dir.path() / "agent-status.json"), (AgentFlags{false, true}));
}

TEST(AgentStatus, EachWordFromEachStateAndWhatTheFileThenHolds) {
  struct Row {
    AgentFlags from;
    const char* op;
    std::optional<AgentFlags> to;  // none: refused, nothing written
  };
  const AgentFlags running{false, false}, paused{true, false}, stopped{false, true};
  const std::vector<Row> rows = {
      {running, "pause", paused},   {paused, "resume", running},      {stopped, "pause", stopped},
      {stopped, "resume", stopped}, {paused, "stop", stopped},        {running, "stop", stopped},
      {stopped, "allow", running},  {paused, "allow", running},       {paused, "pause", paused},
      {running, "resume", running}, {running, "Pause", std::nullopt}, {paused, "", std::nullopt},
  };
  for (const auto& row : rows) {
    testing::TempDir dir;
    auto file = dir.path() / "agent-status.json";
    write(file, std::string(R"({"paused":)") + (row.from.paused ? "true" : "false") + R"(,"stopped":)" +
                    (row.from.stopped ? "true" : "false") + "}");
    auto before = std::filesystem::last_write_time(file);
    AgentStatusStore store(file);
    auto got = store.set(row.op);
    EXPECT_EQ(got, row.to) << row.op;
    EXPECT_EQ(store.flags(), row.to.value_or(row.from)) << row.op;
    EXPECT_EQ(agent_status_read(file), row.to.value_or(row.from)) << row.op;
    if (!row.to) {
      EXPECT_EQ(std::filesystem::last_write_time(file), before) << row.op;
    }
  }
}

TEST(AgentStatus, AFailedSaveKeepsTheNewFlagsInMemory) {
  testing::TempDir dir;
  auto file = dir.path() / "agent-status.json";
  std::filesystem::create_directory(file);  // a folder where the file should go: the rename fails
  AgentStatusStore store(file);
  EXPECT_EQ(store.set("allow"), (AgentFlags{false, false}));
  EXPECT_EQ(store.flags(), (AgentFlags{false, false}));
}

}  // namespace
}  // namespace quelt
