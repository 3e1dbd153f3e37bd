// Decoding typical control messages with the record framework, side by side
// with nlohmann::json::parse of the same text into a tree.
#include <nlohmann/json.hpp>

#include <string>

#include "bench/ratio_main.h"
#include "json/record.h"
#include "messages/client_msg.h"
#include "messages/server_msg.h"

namespace {

const std::string kHello =
    R"({"t":"hello","token":"3f1c9a7be2d44c0f8a6b5e1d2c3b4a59","device":"Ana's laptop",)"
    R"("codecs":["h264","opus","hevc","hevc-rext","nack"],"cursor":false,"acks":true,)"
    R"("ua":"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36",)"
    R"("link":null,"pass":null,"ask":false,"grant":null})";
const std::string kViewport = R"({"t":"viewport","streams":[[2560,1440],null,[1280,720]]})";

void BM_ClientMsg_Hello(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quelt::messages::client_msg_from_json(kHello));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHello.size()));
}
void BM_Nlohmann_Hello(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(kHello));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHello.size()));
}
void BM_ClientMsg_Viewport(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quelt::messages::client_msg_from_json(kViewport));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kViewport.size()));
}
void BM_Nlohmann_Viewport(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(kViewport));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kViewport.size()));
}

quelt::messages::ServerMsg sample_welcome() {
  quelt::messages::server::Welcome w;
  w.displays = {{1, 2560, 1440, 0, 0, 1280, 720, true, true}, {2, 1920, 1080, 2560, 0, 1920, 1080, false, false}};
  w.streams = w.displays;
  w.host_os = "linux";
  w.session = 12;
  w.computer = "studio";
  w.codec = "h264";
  return w;
}
void BM_ServerMsg_WriteWelcome(benchmark::State& state) {
  auto msg = sample_welcome();
  std::string out;
  for (auto _ : state) {
    out.clear();
    quelt::messages::server_msg_write(msg, out);
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_Nlohmann_DumpWelcome(benchmark::State& state) {
  auto tree = nlohmann::json::parse(quelt::messages::server_msg_json(sample_welcome()));
  for (auto _ : state) benchmark::DoNotOptimize(tree.dump());
}

BENCHMARK(BM_ClientMsg_Hello);
BENCHMARK(BM_Nlohmann_Hello);
BENCHMARK(BM_ClientMsg_Viewport);
BENCHMARK(BM_Nlohmann_Viewport);
BENCHMARK(BM_ServerMsg_WriteWelcome);
BENCHMARK(BM_Nlohmann_DumpWelcome);

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(argc, argv,
                                       {{"BM_ClientMsg_Hello", "BM_Nlohmann_Hello"},
                                        {"BM_ClientMsg_Viewport", "BM_Nlohmann_Viewport"},
                                        {"BM_ServerMsg_WriteWelcome", "BM_Nlohmann_DumpWelcome"}});
}
