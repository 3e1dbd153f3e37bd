#include "ipc/app_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/temp_dir.h"

namespace quelt::ipc {
namespace {

using namespace std::chrono_literals;

// Starts that come while the window is being raised ask for nothing more.
TEST(AppPipe, RequestsSinceTheLastLookAreOneRaise) {
  auto state = std::make_shared<ShowChannelState>();
  ShowSender sender(state);
  ShowReceiver receiver(state);
  EXPECT_FALSE(receiver.wait_for(10ms));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(sender.send());
  EXPECT_TRUE(receiver.wait_for(10ms));
  EXPECT_FALSE(receiver.wait_for(10ms));
  ASSERT_TRUE(sender.send());
  EXPECT_TRUE(receiver.wait_for(10ms));
}

// A second start of the app pokes the first and ends; the first hears it.
TEST(AppPipe, ASecondStartPokesTheFirstAndEnds) {
  testing::TempDir dir;
  const auto socket = dir.path() / "app.sock";
  std::atomic<bool> listening{false}, poked{false};
  std::thread first([&] {
    auto ran = run_app_at(socket, [&](ShowReceiver shows) -> Result<void> {
      listening = true;
      poked = shows.wait_for(30s);
      return {};
    });
    EXPECT_TRUE(ran);
  });
  // The body runs once the socket listens; a connection of the test's own would poke it.
  for (int i = 0; i < 3000 && !listening; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(listening);
  bool second_body = false;
  EXPECT_TRUE(run_app_at(socket, [&](ShowReceiver) -> Result<void> {
    second_body = true;
    return {};
  }));
  EXPECT_FALSE(second_body);
  first.join();
  EXPECT_TRUE(poked);
  // The app's end takes its socket and lock with it.
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_FALSE(std::filesystem::exists(socket.string() + ".lock"));
}

}  // namespace
}  // namespace quelt::ipc
