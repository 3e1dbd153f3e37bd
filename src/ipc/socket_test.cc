// The control socket over real sockets in this process: its name, the
// server's line handling (order, empty and over-long lines, line ends,
// idle connections), the folder and uid checks, and the client's outcomes.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/runtime.h"
#include "computer/questions.h"
#include "ipc/client.h"
#include "ipc/dispatch.h"
#include "ipc/names.h"
#include "ipc/server.h"
#include "platform/local_socket.h"
#include "push/deliver.h"
#include "session/host_viewers.h"
#include "testing/temp_dir.h"

namespace quelt::ipc {
namespace {

namespace fs = std::filesystem;
namespace pipe = messages::pipe;
using testing::TempDir;

constexpr uid_t kNobody = 65534;

TEST(PipeName, HashOfTheFolderPathAsGiven) {
  struct Case {
    const char* config;
    const char* name;
  };
  const Case cases[] = {
      {"/home/u/.config/quelt", "quelt-7d51705f9bace5335d6106c884a34fb419451bc19bbf43bb49e08ede35893149"},
      // Letter case is kept: on this file system these are two folders.
      {"/Home/U/.config/quelt", "quelt-26829f6647ffe56cfe6d2800897bb672f2553d472600e10728c9c25c2efdcc13"},
  };
  for (const auto& c : cases) EXPECT_EQ(ipc_pipe_name(c.config), c.name);
  const std::string name = ipc_pipe_name("/x");
  ASSERT_EQ(name.size(), 6u + 64u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 6), std::string::npos);
  EXPECT_NE(ipc_pipe_name("/x"), ipc_pipe_name("/x/"));
}

// Named by the folder, in the one socket folder whoever asks: a command
// without XDG_RUNTIME_DIR (cron, su, SSH) reaches the host that had it.
TEST(PipeName, SocketsOfTheFolderInTheSocketFolderWhateverTheEnvironment) {
  testing::ScopedEnv config("QUELT_CONFIG_DIR", "/home/u/.config/quelt");
  const std::string name = "quelt-7d51705f9bace5335d6106c884a34fb419451bc19bbf43bb49e08ede35893149";
  for (const char* runtime : {"/run/user/1000", "/elsewhere"}) {
    testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(ipc_socket_path(), local_socket_dir() / name);
    EXPECT_EQ(app_socket_path(), local_socket_dir() / (name + "-app"));
    EXPECT_EQ(app_pipe_name(), ipc_pipe_name() + "-app");
  }
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(ipc_socket_path(), local_socket_dir() / name);
}

// A raw connection, for what the client never sends.
class Raw {
 public:
  explicit Raw(const fs::path& path) {
    auto c = local_connect(path);
    EXPECT_TRUE(c.fd) << c.error;
    if (c.fd) fd_ = std::move(*c.fd);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(fd_.get(), bytes.data(), bytes.size()), (ssize_t)bytes.size());
  }
  void end_writing() { ::shutdown(fd_.get(), SHUT_WR); }
  // Everything until the server closes (or `limit` passes).
  std::string read_to_end(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd_.get(), buf, sizeof buf);
      if (n <= 0) {
        // Closed with bytes of ours unread, the end comes as a reset.
        closed_ = n == 0 || errno == ECONNRESET;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }
  // Reads until `lines` line feeds came.
  std::string read_lines(size_t lines) {
    std::string out;
    char c;
    while (lines > 0 && ::read(fd_.get(), &c, 1) == 1) {
      out += c;
      if (c == '\n') --lines;
    }
    return out;
  }
  bool closed() const { return closed_; }

 private:
  UniqueFd fd_;
  bool closed_ = false;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = std::move(Runtime::build(2).value());
    socket_ = dir_ / "run" / "quelt-test";
  }
  void serve(std::function<std::string(std::string_view)> answer,
             std::chrono::milliseconds idle = std::chrono::seconds(60)) {
    IpcServerOptions o;
    o.socket = socket_;
    o.answer = std::move(answer);
    o.idle = idle;
    auto served = ipc_serve(rt_->context(), std::move(o));
    ASSERT_TRUE(served) << served.message();
  }
  static std::string echo(std::string_view line) { return "{\"got\":" + std::to_string(line.size()) + "}\n"; }
  IpcClientOptions client() const {
    IpcClientOptions o;
    o.socket = socket_;
    return o;
  }

  TempDir dir_;
  std::unique_ptr<Runtime> rt_;
  fs::path socket_;
};

TEST_F(ServerTest, RequestsOnOneConnectionAreAnsweredInOrder) {
  serve([](std::string_view line) {
    // The first answer is the slow one: order holds anyway.
    if (line == "first") std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return std::string(line) + "!\n";
  });
  Raw c(socket_);
  c.send("first\nsecond\r\nthird");
  EXPECT_EQ(c.read_lines(2), "first!\nsecond!\n");
  c.end_writing();  // a last line without a line feed still counts
  EXPECT_EQ(c.read_to_end(), "third!\n");
  EXPECT_TRUE(c.closed());
}

TEST_F(ServerTest, BadLinesAndTheDispatchOfTheHost) {
  // The host's own answers: an empty line is a bad request and the connection stays.
  const ControlHost host{std::make_shared<computer::QuestionBoard>(),
                         std::make_shared<push::PushSender>(),
                         {},
                         std::make_shared<session::HostViewers>()};
  serve([&host](std::string_view line) { return ipc_answer_line(host, line); });
  Raw c(socket_);
  c.send("\n{\"cmd\":\"pending\"}\n{\"cmd\":\"nope\"}\n");
  const std::string three = c.read_lines(3);
  EXPECT_EQ(three.rfind("{\"error\":\"bad request: ", 0), 0u) << three;
  EXPECT_NE(three.find("\n{\"pending\":[]}\n{\"error\":\"bad request: "), std::string::npos) << three;
}

TEST_F(ServerTest, AnOverLongLineIsRefusedAndTheConnectionEnds) {
  serve(echo);
  for (size_t size : {size_t(64 << 10) + 1, size_t(200) << 10}) {
    Raw c(socket_);
    c.send(std::string(size, 'x') + "\n{}\n");
    EXPECT_EQ(c.read_to_end(), "{\"error\":\"bad request: line too long\"}\n") << size;
    EXPECT_TRUE(c.closed());
  }
  EXPECT_EQ(IpcServerOptions{}.line_limit, 64u << 10);
  Raw at_limit(socket_);
  at_limit.send(std::string(64 << 10, 'x') + "\n");
  EXPECT_EQ(at_limit.read_lines(1), "{\"got\":65536}\n");
}

TEST_F(ServerTest, NotUtf8AndIdleConnectionsEndUnanswered) {
  serve(echo, std::chrono::milliseconds(300));
  Raw broken(socket_);
  broken.send("ok\n\xff\xfe\nafter\n");
  EXPECT_EQ(broken.read_to_end(), "{\"got\":2}\n");
  EXPECT_TRUE(broken.closed());

  EXPECT_EQ(IpcServerOptions{}.idle, std::chrono::seconds(60));  // what the host runs with
  Raw idle(socket_);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(idle.read_to_end(std::chrono::seconds(10)), "");
  EXPECT_TRUE(idle.closed());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ServerTest, AnotherUsersProgramIsClosedByTheUidCheckAlone) {
  serve(echo);
  // The folders and the socket opened up after the start: only the uid check is left.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket_.parent_path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(socket_.c_str(), 0777), 0);
  auto exchange = [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::string("no connect");
    // The server may have closed it already: a refusal, not a SIGPIPE that ends the program.
    (void)!::send(fd, "{\"cmd\":\"viewers\"}\n", 18, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);  // one request: the host ends the connection once it answered
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return got.empty() ? std::string("closed unanswered") : got;
  };
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    std::string got = exchange();
    (void)!::write(out[1], got.data(), got.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string theirs;
  char buf[256];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) theirs.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  EXPECT_EQ(testing::wait_child(pid), 0);
  EXPECT_EQ(theirs, "closed unanswered");
  EXPECT_EQ(exchange(), "{\"got\":17}\n");  // this user's own program is answered
}

TEST_F(ServerTest, AFolderOpenToOthersOrNotOursIsRefused) {
  ASSERT_TRUE(private_dir_ready(socket_.parent_path()));
  ASSERT_EQ(::chmod(socket_.parent_path().c_str(), 0750), 0);
  IpcServerOptions o;
  o.socket = socket_;
  o.answer = echo;
  auto open = ipc_serve(rt_->context(), o);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.message(), "create " + socket_.string() + ": " + socket_.parent_path().string() +
                                " is open to other users (mode 0750; it must be 0700)");
  ASSERT_EQ(::chmod(socket_.parent_path().c_str(), 0700), 0);
  ASSERT_EQ(::chown(socket_.parent_path().c_str(), kNobody, kNobody), 0);
  auto theirs = ipc_serve(rt_->context(), o);
  ASSERT_FALSE(theirs);
  EXPECT_NE(theirs.message().find("belongs to another user"), std::string::npos) << theirs.message();
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(ServerTest, TheClientsOutcomes) {
  // Nobody listens yet.
  auto none = ipc_request(pipe::Viewers{}, client());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), "Quelt isn't running here. Start it (quelt setup), then try again.");

  const std::string big(3u << 20, 'a');
  serve([&](std::string_view line) -> std::string {
    if (line == R"({"cmd":"chat","text":"fail"})")
      return R"({"error":"nobody is connected"})"
             "\n";
    if (line == R"({"cmd":"chat","text":"junk"})") return "not json\n";
    if (line == R"({"cmd":"chat","text":"big"})") return "{\"text\":\"" + big + "\"}\n";
    return std::string(line) + "\n";
  });
  auto echoed = ipc_request(pipe::Decide{7, true}, client());
  ASSERT_TRUE(echoed) << echoed.message();
  EXPECT_EQ(echoed->text(), R"({"cmd":"decide","id":7,"allow":true})");
  auto refused = ipc_request(pipe::Chat{"fail"}, client());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "nobody is connected");
  auto junk = ipc_request(pipe::Chat{"junk"}, client());
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.message(), "no reply from Quelt");
  // 8 KiB is a read buffer, not a limit.
  auto long_reply = ipc_request(pipe::Chat{"big"}, client());
  ASSERT_TRUE(long_reply) << long_reply.message();
  EXPECT_EQ(long_reply->text().size(), big.size() + 11);
  auto small = client();
  small.reply_limit = 1u << 20;
  auto too_long = ipc_request(pipe::Chat{"big"}, small);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.message().rfind("no reply from Quelt: ", 0), 0u) << too_long.message();
}

TEST(IpcClient, AHostThatClosesWithoutAReplyGaveNone) {
  TempDir dir;
  auto listener = local_listen(dir / "run" / "closing");
  ASSERT_TRUE(listener) << listener.message();
  std::thread host([fd = listener->fd.get()] {
    char buf[256];
    UniqueFd c(::accept(fd, nullptr, nullptr));
    (void)!::read(c.get(), buf, sizeof buf);
  });
  IpcClientOptions o;
  o.socket = listener->path;
  auto r = ipc_request(pipe::Viewers{}, o);
  host.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "no reply from Quelt");
}

TEST(IpcClient, AHostThatNeverAnswersEndsTheRequestInTime) {
  TempDir dir;
  auto listener = local_listen(dir / "run" / "mute");
  ASSERT_TRUE(listener) << listener.message();
  IpcClientOptions o;
  o.socket = listener->path;
  o.limit = std::chrono::milliseconds(500);
  const auto start = std::chrono::steady_clock::now();
  auto r = ipc_request(pipe::Viewers{}, o);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "no reply from Quelt: it didn't answer in time");
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(IpcClientOptions{}.limit, std::chrono::seconds(30));  // tens of seconds for a real host
}

}  // namespace
}  // namespace quelt::ipc
