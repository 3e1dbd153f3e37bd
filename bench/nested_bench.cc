// The terminal and chat families nested in control messages: decoding a
// keystroke and a chat answer, and writing a full 16 KiB console read (base64
// included), each against nlohmann::json doing the parse or dump alone.
#include <nlohmann/json.hpp>

#include <string>

#include "bench/ratio_main.h"
#include "json/record.h"
#include "messages/client_msg.h"
#include "messages/server_msg.h"
#include "messages/term.h"

namespace {

const std::string kTermInput = R"({"t":"term","op":"input","data":"G1tB"})";
const std::string kChatAnswer = R"({"t":"chats","op":"answer","id":3,"request":"toolu_01ABCDEF","allow":true,)"
                                R"("answers":{"Which folder?":"src","Also tests?":["yes","unit",2]},"note":null})";

void BM_ClientMsg_TermInput(benchmark::State& state) {
  for (auto _ : state) {
    auto m = quelt::messages::client_msg_from_json(kTermInput);
    const auto& input = std::get<quelt::messages::term::Input>(std::get<quelt::messages::ClientTerm>(*m));
    benchmark::DoNotOptimize(quelt::messages::term_input_bytes(input));
  }
}
void BM_Nlohmann_TermInput(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(kTermInput));
}
void BM_ClientMsg_ChatAnswer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quelt::messages::client_msg_from_json(kChatAnswer));
}
void BM_Nlohmann_ChatAnswer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(kChatAnswer));
}

std::string console_read() {
  std::string bytes(quelt::messages::kTermOutputMaxBytes, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>("ls -la\r\n\x1b[0m"[i % 13]);
  return bytes;
}
void BM_ServerMsg_TermOutput16K(benchmark::State& state) {
  const std::string bytes = console_read();
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const auto& e : quelt::messages::term_output_events(bytes, 7)) {
      quelt::messages::server_msg_write(e, out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
void BM_Nlohmann_DumpTermOutput16K(benchmark::State& state) {
  auto events = quelt::messages::term_output_events(console_read(), 7);
  auto tree = nlohmann::json::parse(quelt::messages::server_msg_json(events.front()));
  for (auto _ : state) benchmark::DoNotOptimize(tree.dump());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * quelt::messages::kTermOutputMaxBytes));
}

BENCHMARK(BM_ClientMsg_TermInput);
BENCHMARK(BM_Nlohmann_TermInput);
BENCHMARK(BM_ClientMsg_ChatAnswer);
BENCHMARK(BM_Nlohmann_ChatAnswer);
BENCHMARK(BM_ServerMsg_TermOutput16K);
BENCHMARK(BM_Nlohmann_DumpTermOutput16K);

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(argc, argv,
                                       {{"BM_ClientMsg_TermInput", "BM_Nlohmann_TermInput"},
                                        {"BM_ClientMsg_ChatAnswer", "BM_Nlohmann_ChatAnswer"},
                                        {"BM_ServerMsg_TermOutput16K", "BM_Nlohmann_DumpTermOutput16K"}});
}
