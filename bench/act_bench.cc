// The screenshot action through the act route of a test host (2560 x 1600
// displays, the default 1280 x 800 picture): HTTP, the owner check, the
// action, base64 and the reply; against scaling and PNG-encoding the same
// frame directly in this process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/png_crop.h"
#include "ratio_main.h"
#include "testing/build_program.h"
#include "testing/free_port.h"
#include "testmode/displays.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "act-bench-token-0123456789abcdef";

struct Host {
  fs::path dir;
  pid_t pid = -1;
  uint16_t port = 0;

  Host() {
    std::string tmpl = (fs::temp_directory_path() / "quelt-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config" / "token") << kToken << "\n";
    port = quelt::testing::free_port(SOCK_STREAM);
    const std::string prog = quelt::testing::build_program("src/quelt-host").string();
    std::vector<std::string> args = {prog,          "--test",
                                     "--bind",      "127.0.0.1",
                                     "--http-port", std::to_string(port),
                                     "--wt-port",   std::to_string(quelt::testing::free_port(SOCK_DGRAM)),
                                     "--log-dir",   (dir / "logs").string()};
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::setenv("QUELT_CONFIG_DIR", (dir / "config").c_str(), 1);
      ::setenv("QUELT_NO_MENUBAR", "1", 1);
      ::setenv("QUELT_TEST_SIZE", "2560x1600", 1);
      ::unsetenv("XDG_RUNTIME_DIR");
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(prog.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~Host() {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // One request on a connection of its own; the whole answer.
  std::string request(const std::string& method, const std::string& path, const std::string& body) const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
      for (size_t sent = 0; sent < req.size();) {
        ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
      }
      char buf[65536];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
  }
  bool ready() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (request("GET", "/agent/v1/displays", "").starts_with("HTTP/1.1 200")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

void BM_ScreenshotThroughTheActRoute(benchmark::State& state) {
  Host host;
  if (!host.ready()) {
    state.SkipWithError("the test host didn't come up");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::string answer = host.request("POST", "/agent/v1/act", R"({"action":"screenshot"})");
    if (!answer.starts_with("HTTP/1.1 200") || answer.find("\"png\":\"") == std::string::npos) {
      state.SkipWithError("no screenshot");
      return;
    }
    bytes = answer.size();
  }
  state.counters["answer_bytes"] = double(bytes);
}
BENCHMARK(BM_ScreenshotThroughTheActRoute)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ScaleAndPngDirectly(benchmark::State& state) {
  quelt::TestDisplays displays(quelt::TestSize{2560, 1600}, 30);
  const uint32_t display = displays.targets()[0].id;
  size_t bytes = 0;
  for (auto _ : state) {
    auto pic = displays.screenshot(display, quelt::Box{1280, 800});
    if (!pic) {
      state.SkipWithError("no picture");
      return;
    }
    quelt::LosslessPicture whole{std::move(pic->pixels), pic->width, pic->height, 0};
    auto png = quelt::png_encode_crop(whole, quelt::PixelRect{0, 0, whole.width, whole.height});
    if (!png) {
      state.SkipWithError("no PNG");
      return;
    }
    bytes = png->size();
  }
  state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_ScaleAndPngDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(argc, argv,
                                       {{"BM_ScreenshotThroughTheActRoute/min_time:2.000/real_time",
                                         "BM_ScaleAndPngDirectly/min_time:2.000/real_time"}});
}
