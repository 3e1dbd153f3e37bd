// The checks of sharp text, drawing, media keys, the host's files, Wake-on-LAN
// through the host and an agent's question.
#include <boost/asio/post.hpp>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "base/atomic_file.h"
#include "base/blocking_pool.h"
#include "base/text.h"
#include "json/nlohmann.h"
#include "messages/client_msg.h"
#include "selftest/check_details.h"
#include "selftest/checks_shared.h"
#include "selftest/hook.h"
#include "selftest/local_files.h"
#include "selftest/mcp_call.h"
#include "selftest/run_state.h"

namespace quelt::selftest {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace client = messages::client;

namespace {

bool echoed_stroke(const Event& e) {
  if (!tagged(e, "annotate") || !e.contains("stroke")) return false;
  const Event& stroke = e["stroke"];
  return stroke.is_object() && stroke.contains("id") && stroke["id"] == "s1";
}

Event member_or_null(const Event& e, const char* key) { return e.is_object() && e.contains(key) ? e[key] : Event(); }

// Records of `kind` that grow after `message` is sent: passed, and the last
// record as the detail.
asio::awaitable<void> check_new_record(Run& run, const char* name, const char* kind, messages::ClientMsg message,
                                       std::chrono::seconds limit) {
  const size_t baseline = hook_records(run.base, kind).size();
  run.viewer->send(std::move(message));
  auto waiting = wait_until(limit, [&] { return hook_records(run.base, kind).size() > baseline; });
  const bool grew = co_await std::move(waiting);
  run.record(name, grew, last_record_text(hook_records(run.base, kind)));
}

// The MCP child's answer, filled in on the blocking pool.
struct AgentCall {
  std::mutex lock;
  bool ended = false;
  std::optional<std::string> text;
};

}  // namespace

asio::awaitable<void> check_sharp(Run& run) {
  (void)hook_request(run.base, "POST", "/test/pause?on=true");
  run.viewer->send(client::Sharp{true});
  auto pictures = wait_until(kPictureLimit, [&] { return !run.shared->frames.patches().empty(); });
  const bool seen = co_await std::move(pictures);
  auto replying = wait_event(run, 1s, [](const Event& e) { return tagged(e, "sharp"); });
  const std::optional<Event> reply = co_await std::move(replying);
  run.record("sharp text, lossless pictures", seen, sharp_detail(reply, run.shared->frames.patches().size()));
  run.viewer->send(client::Sharp{false});
  (void)hook_request(run.base, "POST", "/test/pause?on=false");
}

asio::awaitable<void> check_drawing(Run& run) {
  Event stroke = Event::object();
  stroke["id"] = "s1";
  stroke["stream"] = 0;
  stroke["color"] = "#ff453a";
  stroke["points"] = Event::array({Event::array({0.1, 0.1}), Event::array({0.5, 0.5})});
  run.viewer->send(client::Annotate{json::from_ordered(stroke)});
  auto echo = wait_event(run, kAnswerLimit, echoed_stroke);
  const bool drawn = (co_await std::move(echo)).has_value();
  run.viewer->send(client::AnnotateClear{});
  run.record("drawing on the screen", drawn);
}

asio::awaitable<void> check_media(Run& run) {
  auto step = check_new_record(run, "media controls", "media", client::Media{"toggle", std::nullopt}, kAnswerLimit);
  co_await std::move(step);
}

asio::awaitable<void> check_file_browser(Run& run) {
  run.viewer->send(client::FilesList{"", false, 7});
  auto listing = wait_event(run, kAnswerLimit, [](const Event& e) { return tagged(e, "files"); });
  const std::optional<Event> files = co_await std::move(listing);
  const std::optional<Event> chosen = chosen_file_entry(files);
  bool passed = files.has_value();
  if (chosen) {
    const Event name = member_or_null(*chosen, "name");
    if (name.is_string()) run.viewer->send(client::FilesFetch{name.get<std::string>()});
    // Same type and value: their JSON texts agree.
    auto saved = wait_event(run, kAnswerLimit, [&](const Event& e) {
      return tagged(e, "_file") && member_or_null(e, "name").dump() == name.dump();
    });
    passed = (co_await std::move(saved)).has_value();
  }
  run.record("file browser (list, fetch)", passed, file_browser_detail(chosen, error_messages(run.kept)));
}

asio::awaitable<void> check_host_files(Run& run) {
  const size_t baseline = count_tagged(run.kept, "_file");
  run.viewer->send(client::PickFiles{});
  auto waiting = wait_until(kAnswerLimit, [&] {
    run.keep_events();
    return count_tagged(run.kept, "_file") > baseline;
  });
  const bool more = co_await std::move(waiting);
  run.record("get files from there", more, newest_file_name(run.kept));
}

asio::awaitable<void> check_wake(Run& run) {
  // Only the host folder the caller names gets the peer, beside the peers it
  // holds already: it may be the user's own (scripts/run.sh names it).
  const char* folder = std::getenv("QUELT_SELFTEST_HOST_CONFIG");
  if (folder && *folder && text::utf8_valid(folder)) {
    const fs::path peers = fs::path(folder) / "peers.json";
    const ReadOutcome held = read_file(peers);
    if (held.bytes || held.failure.missing) {
      if (auto text = peers_file_with_test_peer(held.bytes)) (void)write_file_replace(peers, *text);
    }
  }
  const size_t baseline = hook_records(run.base, "wake").size();
  run.viewer->send(client::Wake{std::string(kWakeName)});
  std::optional<std::string> refused;
  size_t read = run.kept.size();
  auto waiting = wait_until(kAnswerLimit, [&] {
    run.keep_events();
    for (; read < run.kept.size(); ++read) {
      const Event& e = run.kept[read];
      // The host answers a wake it can't send with an error, its reason in the text.
      const Event msg = tagged(e, "error") ? member_or_null(e, "msg") : Event();
      if (msg.is_string() && msg.get_ref<const std::string&>().starts_with("Couldn't wake"))
        refused = msg.get<std::string>();
    }
    return refused.has_value() || hook_records(run.base, "wake").size() > baseline;
  });
  const bool woke = (co_await std::move(waiting)) && !refused;
  // The host's reason, which otherwise shows only as a notice above the report.
  std::string detail = refused ? *refused : last_record_text(hook_records(run.base, "wake"));
  if (refused && (folder == nullptr || *folder == '\0')) {
    detail += " (QUELT_SELFTEST_HOST_CONFIG names no host configuration folder to give the host the peer)";
  }
  run.record("wake a computer through this one", woke, std::move(detail));
}

asio::awaitable<void> check_agent_question(Run& run) {
  auto call = std::make_shared<AgentCall>();
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  std::optional<fs::path> token_file = ec ? std::nullopt : token_file_create(tmp, run.token);
  if (token_file) {
    asio::post(blocking_executor(), [call, base = run.base, file = *token_file] {
      std::optional<std::string> text;
      try {
        text = selftest_mcp_call(base, file, kAgentLimit);
      } catch (...) {
      }
      std::lock_guard held(call->lock);
      call->text = std::move(text);
      call->ended = true;
    });
  } else {
    call->ended = true;  // no token to hand on: no call, no answer
  }
  // The question comes once the call's child is up, which a busy machine can
  // hold for a while; a call that ended without asking ends the wait.
  std::optional<Event> ask;
  auto asking = wait_until(kAgentLimit, [&] {
    run.keep_events();
    for (const auto& e : run.kept) {
      if (tagged(e, "agentAsk")) {
        ask = e;
        return true;
      }
    }
    std::lock_guard held(call->lock);
    return call->ended;
  });
  (void)co_await std::move(asking);
  if (ask) {
    const Event id = member_or_null(*ask, "id");
    if (id.is_number_unsigned()) {
      run.viewer->send(client::AgentAnswer{id.get<uint64_t>(), true, std::string("from the native viewer")});
    }
  }
  // The call bounds itself (the child is ended after its limit).
  for (;;) {
    {
      std::lock_guard held(call->lock);
      if (call->ended) break;
    }
    auto pause = sleep_for(kPollEvery);
    co_await std::move(pause);
  }
  std::string text;
  {
    std::lock_guard held(call->lock);
    text = call->text.value_or("");
  }
  run.record("an agent's question", ask && text.find("Approved") != std::string::npos, text);
}

}  // namespace quelt::selftest
