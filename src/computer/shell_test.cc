// Commands of the owner's agents as real children of the login shell: the
// output ends, the limits, the folder, the input, and the process group
// gone after a time-out or a stop.
#include "computer/shell.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "agents/status.h"
#include "computer/questions.h"
#include "settings/store.h"
#include "testing/config_env.h"
#include "testing/temp_dir.h"

namespace quelt::computer {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class RunCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.questions = std::make_shared<QuestionBoard>(dir_.path() / "agent-status.json");
    std::filesystem::create_directories(home_.path() / "x");
    std::ofstream(home_.path() / "file") << "f";
    shell_on(true);
  }
  static void shell_on(bool on) {
    Settings s = settings_load();
    s.agent_shell = on;
    ASSERT_TRUE(settings_save(s).ok());
  }
  static Outcome run(const std::string& members, const AgentCall& call = AgentCall{}) {
    auto action = messages::action_from_text(R"({"action":"run_command",)" + members + "}");
    if (!action) return make_error("decode: " + action.error().message);
    return agent_act(services_, call, *action);
  }
  static std::string quoted(const std::string& s) { return nlohmann::json(s).dump(); }
  // Whether a process of the group still runs (killed ones may linger as
  // zombies until whoever inherited them reaps them).
  static bool group_alive(pid_t pgid) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t ppid = 0, pgrp = 0;
      rest >> state >> ppid >> pgrp;
      if (pgrp == pgid && state != 'Z' && state != 'X') return true;
    }
    return false;
  }
  pid_t group_of_file() const {
    std::ifstream in(home_.path() / "pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  testing::ConfigEnv config_;
  testing::TempDir home_;
  testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  testing::ScopedEnv profile_env_{"USERPROFILE", std::nullopt};
  testing::TempDir dir_;
  static AgentStatusStore& store() { return services_.questions->status; }
  static inline AgentServices services_;
};

TEST_F(RunCommand, ReplyCarriesExitCodeAndBothOutputs) {
  auto out = run(R"("command":"printf out; printf err >&2; exit 3")");
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ((*out)["exit_code"], 3);
  EXPECT_EQ((*out)["timed_out"], false);
  EXPECT_EQ((*out)["timeout_ms"], 30000);
  EXPECT_EQ((*out)["stdout"], "out");
  EXPECT_EQ((*out)["stderr"], "err");
  EXPECT_EQ((*out)["stdout_dropped"], 0);
  EXPECT_TRUE((*out)["seq"].is_number_unsigned());  // the runner's, last
  std::vector<std::string> keys;
  for (const auto& [k, v] : out->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"exit_code", "timed_out", "timeout_ms", "ms", "stdout", "stdout_dropped",
                                            "stderr", "stderr_dropped", "seq"}));
}

TEST_F(RunCommand, OutputKeepsItsLast64KiB) {
  // 200,000 bytes, the last of them telling where they come from.
  auto out = run(R"("command":"head -c 199995 /dev/zero | tr '\\0' a; printf 'b\\377end'")");
  ASSERT_TRUE(out) << out.error().message;
  const std::string text = (*out)["stdout"];
  EXPECT_EQ((*out)["stdout_dropped"], 134464);
  // 65,536 bytes, one of them not UTF-8 and shown as U+FFFD (three bytes).
  EXPECT_EQ(text.size(), 65536u + 2);
  EXPECT_TRUE(
      text.ends_with("b\xEF\xBF\xBD"
                     "end"))
      << text.substr(text.size() - 10);
  EXPECT_EQ(text.find_first_not_of('a'), 65536u - 5);
}

TEST_F(RunCommand, TimeLimitKillsTheGroup) {
  struct Case {
    const char* limit;
    uint64_t used;
  } cases[] = {{"0", 0}, {"300", 300}};
  for (const auto& c : cases) {
    const auto start = Clock::now();
    auto out = run(R"("command":"echo $$ > pid; sleep 30 & sleep 30","cwd":"~","timeout_ms":)" + std::string(c.limit));
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ((*out)["timed_out"], true) << c.limit;
    EXPECT_TRUE((*out)["exit_code"].is_null()) << c.limit;
    EXPECT_EQ((*out)["timeout_ms"], c.used);
    EXPECT_LT(Clock::now() - start, milliseconds(c.used + 1500)) << c.limit;
    EXPECT_GE((*out)["ms"].get<uint64_t>(), c.used);
    const pid_t pgid = group_of_file();
    ASSERT_GT(pgid, 0);
    EXPECT_FALSE(group_alive(pgid)) << c.limit;
  }
  auto capped = run(R"("command":"true","timeout_ms":900000)");
  ASSERT_TRUE(capped) << capped.error().message;
  EXPECT_EQ((*capped)["timeout_ms"], 600000);
  EXPECT_EQ((*capped)["exit_code"], 0);
}

TEST_F(RunCommand, StopKillsTheGroupAndSaysSo) {
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(500));
    store().set("stop");
  });
  auto out = run(R"("command":"echo $$ > ~/pid; sleep 30 & sleep 30")");
  stopper.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, kStoppedText);
  const pid_t pgid = group_of_file();
  ASSERT_GT(pgid, 0);
  EXPECT_FALSE(group_alive(pgid));
}

TEST_F(RunCommand, BackgroundChildHoldingThePipeDoesNotHoldTheReply) {
  const auto start = Clock::now();
  auto out = run(R"("command":"echo before; (sleep 3; echo after) & exit 0")");
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_LT(Clock::now() - start, milliseconds(1500));
  EXPECT_EQ((*out)["stdout"], "before\n");
  EXPECT_EQ((*out)["exit_code"], 0);
}

TEST_F(RunCommand, SignalGivesNoExitCode) {
  auto out = run(R"("command":"kill -9 $$")");
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE((*out)["exit_code"].is_null());
  EXPECT_EQ((*out)["timed_out"], false);
}

TEST_F(RunCommand, FolderOfTheCommand) {
  const std::string home = home_.path().string();
  struct Case {
    const char* cwd;
    std::string folder;
  } cases[] = {{"~/x", home + "/x"}, {"   ", home}, {"~", home}, {" ~//x ", home + "/x"}};
  for (const auto& c : cases) {
    auto out = run(R"("command":"pwd -P","cwd":)" + quoted(c.cwd));
    ASSERT_TRUE(out) << c.cwd << ": " << out.error().message;
    EXPECT_EQ((*out)["stdout"], std::filesystem::canonical(c.folder).string() + "\n") << c.cwd;
  }
  auto absolute = run(R"("command":"pwd -P","cwd":)" + quoted(home + "/x"));
  ASSERT_TRUE(absolute) << absolute.error().message;
  EXPECT_EQ((*absolute)["stdout"], std::filesystem::canonical(home + "/x").string() + "\n");
}

TEST_F(RunCommand, InputIsFedAndNeverHoldsTheReply) {
  auto cat = run(R"("command":"cat","stdin":"hello\nthere")");
  ASSERT_TRUE(cat) << cat.error().message;
  EXPECT_EQ((*cat)["stdout"], "hello\nthere");
  // A command that never reads a large input still ends at once.
  const auto start = Clock::now();
  auto deaf = run(R"("command":"exit 0","stdin":)" + quoted(std::string(1 << 20, 'z')));
  ASSERT_TRUE(deaf) << deaf.error().message;
  EXPECT_EQ((*deaf)["exit_code"], 0);
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
  // Without input the command reads end-of-file.
  auto none = run(R"("command":"wc -c")");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(std::stoi((*none)["stdout"].get<std::string>()), 0);
}

TEST_F(RunCommand, Refusals) {
  const std::string home = home_.path().string();
  const std::string off(
      "Running commands is off on this computer. Its owner can turn it on in the Quelt app (Settings › AI agents › "
      "Terminal commands) or with `quelt config agent-shell on`. Until then, use a terminal window on the screen.");
  struct Case {
    std::string members;
    std::string error;
  } cases[] = {
      {R"("command":"   ")", "no command given"},
      {R"("command":"true","cwd":"~/file")", "no such folder: " + home + "/file"},
      {R"("command":"true","cwd":"~/none")", "no such folder: " + home + "/none"},
  };
  for (const auto& c : cases) {
    auto out = run(c.members);
    ASSERT_FALSE(out) << c.members;
    EXPECT_EQ(out.error().message, c.error) << c.members;
  }
  auto remote = run(R"("command":"true")", AgentCall{"g1", "Remote", "qtc_g1", std::nullopt});
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().message, "Running commands isn't available to agents on other devices.");

  config_.machine_policy(R"({"Terminal": "off"})");
  auto by_policy = run(R"("command":"true")");
  ASSERT_FALSE(by_policy);
  EXPECT_EQ(by_policy.error().message, off);
  config_.machine_policy(R"({"Terminal": "on"})");
  EXPECT_TRUE(run(R"("command":"true")"));
  shell_on(false);
  auto by_setting = run(R"("command":"true")");
  ASSERT_FALSE(by_setting);
  EXPECT_EQ(by_setting.error().message, off);
}

}  // namespace
}  // namespace quelt::computer
