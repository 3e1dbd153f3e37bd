// The console's typed lines: piped inputs with their edge cases, a reader
// whose receiver is gone, no input at all, and a run typed into a real
// pseudo terminal and ended by Ctrl+D.
#include "platform/console_reader.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testing/run_awaitable.h"

namespace quelt {
namespace {

using Lines = std::vector<std::string>;

boost::asio::awaitable<Lines> drain(LineChannel::Receiver rx) {
  Lines out;
  for (;;) {
    auto next = rx.receive();
    auto line = co_await std::move(next);
    if (!line) co_return out;
    out.push_back(std::move(*line));
  }
}

// What the reader delivers for `input` piped in, until the channel closes.
Lines read_piped(Runtime& rt, const std::string& input) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    (void)!::write(fds[1], input.data(), input.size());
    ::close(fds[1]);
  });
  auto lines = testing::run_awaitable(rt, drain(console_lines_start(fds[0])));
  writer.join();
  ::close(fds[0]);
  EXPECT_TRUE(lines) << "the channel never closed";
  return lines ? *lines : Lines{};
}

TEST(ConsoleReader, PipedLinesTrimmedAndLowerCased) {
  auto rt = Runtime::build(1);
  ASSERT_TRUE(rt);
  struct Case {
    std::string input;
    Lines lines;
  };
  const Case cases[] = {
      {"\n", {""}},
      {" \t \n", {""}},
      {"  YES\r\n", {"yes"}},
      {"two   words\n", {"two   words"}},
      {"first\nlast", {"first", "last"}},
      {"", {}},
      {"a\nb\n\xff\xfe\nc\n", {"a", "b"}},  // the third line isn't UTF-8: it and all after it are lost
      {"a\rb\n", {"a\rb"}},
      {"\rx\r\n", {"x"}},
      {"\xEF\xBB\xBFYes\n", {"\xEF\xBB\xBFyes"}},  // a byte-order mark isn't white space
      {"\xE3\x80\x80 Y \xC2\xA0\xE2\x80\xA8\n", {"y"}},
      {"ΟΔΟΣ\n", {"οδος"}},
      {"İ\n", {"i\xcc\x87"}},
      {"n\nNEW\n", {"n", "new"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_piped(**rt, c.input), c.lines) << ::testing::PrintToString(c.input);
}

TEST(ConsoleReader, GoesOnToTheEndWhenTheReceiverIsGone) {
  auto [tx, rx] = LineChannel::make();
  { auto gone = std::move(rx); }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "a\nb\nc\n", 6), 6);
  ::close(fds[1]);
  console_line_reader(fds[0], std::move(tx));
  char byte;
  EXPECT_EQ(::read(fds[0], &byte, 1), 0);  // every line was read
  ::close(fds[0]);
}

TEST(ConsoleReader, NoInputClosesTheChannelAtOnce) {
  auto rt = Runtime::build(1);
  ASSERT_TRUE(rt);
  auto [tx, rx] = LineChannel::make();
  console_line_reader(-1, std::move(tx));
  auto lines = testing::run_awaitable(**rt, drain(std::move(rx)));
  ASSERT_TRUE(lines);
  EXPECT_TRUE(lines->empty());
}

TEST(ConsoleReader, ATypedRunInAPseudoTerminalEndsWithCtrlD) {
  auto rt = Runtime::build(1);
  ASSERT_TRUE(rt);
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios mode{};
  ASSERT_EQ(::tcgetattr(slave, &mode), 0);
  EXPECT_NE(mode.c_lflag & ICANON, 0u);  // lines as a person types them, Enter as CR

  auto rx = console_lines_start(slave);
  const std::string typed = "  Yes please \rΟΔΟΣ\r\r\x04";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  auto lines = testing::run_awaitable(**rt, drain(std::move(rx)), std::chrono::seconds(10));
  ASSERT_TRUE(lines) << "Ctrl+D didn't end the input";
  EXPECT_EQ(*lines, (Lines{"yes please", "οδος", ""}));
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace quelt
