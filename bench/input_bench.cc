// Decoding what agents and local programs send with the record framework,
// side by side with nlohmann::json::parse of the same text into a tree; and
// a query record against a plain key-value map of the same query.
#include <nlohmann/json.hpp>

#include <string>

#include "bench/ratio_main.h"
#include "form/urlencoded.h"
#include "messages/action.h"
#include "messages/pipe.h"
#include "messages/query.h"

namespace {

const std::string kClick = R"({"action":"click","display":1,"x":640.5,"y":360,"button":"left","count":2})";
const std::string kWait =
    R"({"action":"wait_for_change","display":null,"timeout_ms":1500,"idle_ms":500,"change":true,"region":[0,0,1280,720],"since":41})";
const std::string kAnswer = R"({"cmd":"agentAnswer","id":7,"ok":true,"note":"done, signed in"})";
const std::string kQuery = "filter=userName+eq+%22ana%40example.org%22&startIndex=1&count=50";

template <class F>
void run(benchmark::State& state, const std::string& text, F f) {
  for (auto _ : state) benchmark::DoNotOptimize(f(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Action_Click(benchmark::State& s) { run(s, kClick, quelt::messages::action_from_text); }
void BM_Nlohmann_Click(benchmark::State& s) {
  run(s, kClick, [](const std::string& t) { return nlohmann::json::parse(t); });
}
void BM_Action_Wait(benchmark::State& s) { run(s, kWait, quelt::messages::action_from_text); }
void BM_Nlohmann_Wait(benchmark::State& s) {
  run(s, kWait, [](const std::string& t) { return nlohmann::json::parse(t); });
}
void BM_Pipe_AgentAnswer(benchmark::State& s) { run(s, kAnswer, quelt::messages::pipe_request_from_line); }
void BM_Nlohmann_AgentAnswer(benchmark::State& s) {
  run(s, kAnswer, [](const std::string& t) { return nlohmann::json::parse(t); });
}
void BM_Form_ScimQuery(benchmark::State& s) {
  run(s, kQuery, [](const std::string& t) { return quelt::form::from_form<quelt::messages::query::ScimList>(t); });
}
void BM_FormMap_ScimQuery(benchmark::State& s) { run(s, kQuery, quelt::form::parse_map); }

}  // namespace

BENCHMARK(BM_Action_Click);
BENCHMARK(BM_Nlohmann_Click);
BENCHMARK(BM_Action_Wait);
BENCHMARK(BM_Nlohmann_Wait);
BENCHMARK(BM_Pipe_AgentAnswer);
BENCHMARK(BM_Nlohmann_AgentAnswer);
BENCHMARK(BM_Form_ScimQuery);
BENCHMARK(BM_FormMap_ScimQuery);

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(argc, argv,
                                       {{"BM_Action_Click", "BM_Nlohmann_Click"},
                                        {"BM_Action_Wait", "BM_Nlohmann_Wait"},
                                        {"BM_Pipe_AgentAnswer", "BM_Nlohmann_AgentAnswer"},
                                        {"BM_Form_ScimQuery", "BM_FormMap_ScimQuery"}});
}
