#include "computer/clips.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/thread_owner.h"
#include "computer/guards.h"
#include "computer/questions.h"
#include "paths/paths.h"
#include "testmode/switch.h"

namespace quelt::computer {
namespace {

namespace act = messages::action;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kPerOwner = 2;
constexpr size_t kInAll = 4;
constexpr double kDefaultSeconds = 5;
constexpr double kLongestSeconds = 60;
constexpr uint64_t kLargestInline = 20'971'520;
constexpr milliseconds kBusyRetry{20};
constexpr auto kPruneAge = std::chrono::seconds(86'400);

struct Starting {};
struct Running {
  std::unique_ptr<Recording> recording;
};
struct Finishing {};
struct Finished {
  RecordingResult result;
  Clock::duration duration;
};
struct Failed {
  std::string message;
};
using ClipState = std::variant<Starting, Running, Finishing, Finished, Failed>;

struct Clip {
  std::string owner;
  ClipState state;
  std::optional<uint32_t> display;
  Clock::time_point started;
  bool running() const { return std::holds_alternative<Starting>(state) || std::holds_alternative<Running>(state); }
};

}  // namespace

// Every operation holds the lock for its whole run and waits on nothing
// else, so a stop and the watch never both get one recording.
class ClipTable {
 public:
  Result<void> start(uint64_t id, const std::string& owner) {
    std::lock_guard lock(mu_);
    size_t all = 0, mine = 0;
    for (const auto& [_, c] : clips_) {
      if (!c.running()) continue;
      ++all;
      if (c.owner == owner) ++mine;
    }
    if (mine >= kPerOwner) return make_error(std::to_string(mine) + " of your recordings are running; stop one first.");
    if (all >= kInAll) return make_error("Too many recordings are running; try again in a while.");
    clips_.insert_or_assign(id, Clip{owner, Starting{}, std::nullopt, Clock::now()});
    return {};
  }
  void set_recording(uint64_t id, std::unique_ptr<Recording> recording, std::optional<uint32_t> display) {
    std::unique_ptr<Recording> dropped;
    {
      std::lock_guard lock(mu_);
      auto it = clips_.find(id);
      if (it == clips_.end()) {
        dropped = std::move(recording);
      } else {
        it->second.started = Clock::now();
        it->second.display = display;
        it->second.state = Running{std::move(recording)};
      }
    }
    // Ends the recording outside the lock: closing its files may take a while.
  }
  std::optional<Clock::time_point> started(uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = clips_.find(id);
    if (it == clips_.end() || !std::holds_alternative<Running>(it->second.state)) return std::nullopt;
    return it->second.started;
  }
  bool is_recording(uint64_t id) { return started(id).has_value(); }
  bool owned_by(uint64_t id, const std::string& owner) {
    std::lock_guard lock(mu_);
    auto it = clips_.find(id);
    return it != clips_.end() && it->second.owner == owner;
  }
  // Hands the recording back and leaves `next` in its place, if it is running.
  std::unique_ptr<Recording> leave_running(uint64_t id, ClipState next) {
    std::lock_guard lock(mu_);
    auto it = clips_.find(id);
    if (it == clips_.end()) return nullptr;
    auto* running = std::get_if<Running>(&it->second.state);
    if (!running) return nullptr;
    auto recording = std::move(running->recording);
    it->second.state = std::move(next);
    return recording;
  }
  void set_finished(uint64_t id, RecordingResult result, Clock::time_point start) {
    std::lock_guard lock(mu_);
    auto it = clips_.find(id);
    if (it == clips_.end()) return;
    const auto now = Clock::now();
    it->second.state = Finished{std::move(result), now > start ? now - start : Clock::duration::zero()};
  }
  void set_failed(uint64_t id, std::string message) {
    std::lock_guard lock(mu_);
    auto it = clips_.find(id);
    if (it != clips_.end()) it->second.state = Failed{std::move(message)};
  }
  enum class Take { kNone, kBusy, kTaken };
  Take take(uint64_t id, std::optional<Clip>& out) {
    std::lock_guard lock(mu_);
    auto it = clips_.find(id);
    if (it == clips_.end()) return Take::kNone;
    if (std::holds_alternative<Starting>(it->second.state) || std::holds_alternative<Finishing>(it->second.state)) {
      return Take::kBusy;
    }
    out = std::move(it->second);
    clips_.erase(it);
    return Take::kTaken;
  }
  std::optional<Clip> remove(uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = clips_.find(id);
    if (it == clips_.end()) return std::nullopt;
    Clip c = std::move(it->second);
    clips_.erase(it);
    return c;
  }

 private:
  std::mutex mu_;
  std::map<uint64_t, Clip> clips_;
};

std::shared_ptr<ClipTable> clip_table_make() { return std::make_shared<ClipTable>(); }

namespace {

void delete_files(const RecordingResult& result) {
  for (const auto& f : result.files) {
    std::error_code ec;
    std::filesystem::remove(f, ec);
  }
}

// Why a running recording is deleted because of the person's stop or pause.
std::optional<std::string> paused_message(QuestionBoard& board) {
  const AgentFlags flags = board.status.flags();
  if (flags.stopped) return "The user stopped the agent, so the recording was deleted.";
  if (flags.paused) return "The user paused agents, so the recording was deleted.";
  return std::nullopt;
}

std::optional<std::string> deletion_message(QuestionBoard& board, const AgentCall& call) {
  std::optional<std::string> guard;
  if (auto valid = agent_grant_still_valid(call, unix_time_s()); !valid) {
    guard = valid.error().message;
  } else if (auto seen = agent_app_view_check(call); !seen) {
    guard = seen.error().message;
  }
  if (auto paused = paused_message(board)) return paused;
  if (guard) return *guard + " The recording was deleted.";
  return std::nullopt;
}

// What a recording's watch holds of its host: it may outlive the request that started it.
struct ClipWatch {
  std::shared_ptr<ClipTable> table;
  std::shared_ptr<QuestionBoard> board;
  ClipTimes times;
};

void clip_watch(const ClipWatch& w, const AgentCall& call, uint64_t id, const ThreadStop& stop) {
  ClipTable& clips = *w.table;
  const ClipTimes& times = w.times;
  for (;;) {
    if (!stop.wait_for(times.tick)) return;
    auto started = clips.started(id);
    if (!started) break;
    if (auto message = deletion_message(*w.board, call)) {
      // A stop meanwhile waits: it tells the reason only once the files are gone.
      if (auto recording = clips.leave_running(id, Finishing{})) {
        delete_files(recording_finish(std::move(recording)));
        clips.set_failed(id, *message);
        spdlog::info("agent recording {} ended early: {}", id, *message);
      }
      break;
    }
    if (Clock::now() - *started < times.auto_end) continue;
    if (auto recording = clips.leave_running(id, Finishing{})) {
      clips.set_finished(id, recording_finish(std::move(recording)), *started);
      spdlog::info("agent recording {} reached {} s; ended", id, times.auto_end.count());
    }
    break;
  }
  if (stop.wait_for(times.keep)) clips.remove(id);
}

Result<uint64_t> record_start(AgentServices& s, const AgentCall& call) {
  if (auto gate = agent_pause_gate(s, call, true); !gate) return gate.error();
  if (auto seen = agent_app_view_check(call); !seen) return seen.error();
  const std::string owner = agent_actor_name(call);
  const uint64_t id = agent_random_id();
  if (auto admitted = s.clips->start(id, owner); !admitted) return admitted.error();
  // The name only labels the file; the recording cleans it of anything a path could take.
  const std::string label = call.grant_id ? "agent " + call.client_name.value_or("") : "agent";
  const std::filesystem::path folder = agent_recordings_dir();
  clips_prune(folder, kPruneAge);
  auto recording = recording_start_in(s.context.recording, folder, label);
  if (!recording) {
    s.clips->remove(id);
    return make_error("can't record: " + recording.error().message);
  }
  std::optional<uint32_t> display;
  if (auto list = agent_list_displays(s); list && !list->empty()) display = list->front().id;
  s.clips->set_recording(id, std::move(*recording), display);
  s.log_step(call, "record", "started recording " + (display ? "display " + std::to_string(*display) : ""),
             std::nullopt);
  testmode_record("agent", {{"record", "start"}, {"id", id}});
  try {
    host_threads().start("quelt-clip", [watch = ClipWatch{s.clips, s.questions, s.clip_times}, call,
                                        id](const ThreadStop& stop) { clip_watch(watch, call, id, stop); });
  } catch (const std::system_error& e) {
    // Without its watch a recording would run unchecked: end it now.
    if (auto rec = s.clips->leave_running(id, Failed{"can't watch the recording"})) {
      delete_files(recording_finish(std::move(rec)));
    }
    s.clips->remove(id);
    return make_error(std::string("can't record: ") + e.what());
  }
  return id;
}

Outcome record_stop(AgentServices& s, const AgentCall& call, uint64_t id) {
  std::optional<Clip> clip;
  for (;;) {
    const auto taken = s.clips->take(id, clip);
    if (taken == ClipTable::Take::kNone) return make_error("No recording " + std::to_string(id) + " is running.");
    if (taken == ClipTable::Take::kTaken) break;
    std::this_thread::sleep_for(kBusyRetry);
  }
  RecordingResult result;
  Clock::duration duration{};
  if (auto* running = std::get_if<Running>(&clip->state)) {
    const auto now = Clock::now();
    duration = now > clip->started ? now - clip->started : Clock::duration::zero();
    result = recording_finish(std::move(running->recording));
    // A pause its watch hasn't seen yet deletes it all the same.
    if (auto paused = s.questions ? paused_message(*s.questions) : std::nullopt) {
      delete_files(result);
      return make_error(*paused);
    }
  } else if (auto* finished = std::get_if<Finished>(&clip->state)) {
    result = std::move(finished->result);
    duration = finished->duration;
  } else if (auto* failed = std::get_if<Failed>(&clip->state)) {
    return make_error(failed->message);
  }
  if (auto valid = agent_grant_still_valid(call, unix_time_s()); !valid) {
    delete_files(result);
    return valid.error();
  }
  const double seconds = std::chrono::duration<double>(duration).count();
  s.log_step(call, "record", "stopped recording after " + std::to_string(std::llround(seconds)) + " s", std::nullopt);
  testmode_record("agent", {{"record", "stop"}, {"id", id}, {"files", result.files.size()}});
  return clips_finish(id, clip->display, duration, result);
}

Result<Clock::duration> seconds_check(std::optional<double> seconds) {
  const double s = seconds.value_or(kDefaultSeconds);
  if (!(s > 0)) return make_error("seconds must be more than 0");
  return std::chrono::round<Clock::duration>(std::chrono::duration<double>(std::min(s, kLongestSeconds)));
}

}  // namespace

std::filesystem::path agent_recordings_dir() { return config_dir() / "agent-recordings"; }

void clips_prune(const std::filesystem::path& folder, std::chrono::seconds age) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 4 || !name.ends_with(".mp4")) continue;
    const auto written = entry.last_write_time(ec);
    if (ec || now - written <= age) continue;
    std::filesystem::remove(entry.path(), ec);
  }
}

Outcome clips_finish(uint64_t id, std::optional<uint32_t> display, std::chrono::nanoseconds duration,
                     const RecordingResult& result) {
  if (result.files.empty()) {
    if (result.hevc_skipped) {
      return make_error(
          "Nothing was recorded: the screen is being sent in HEVC, which recordings don't keep. Try again when no "
          "viewer is using HEVC.");
    }
    return make_error("Nothing was recorded: no picture came in time. Try a longer recording.");
  }
  Json parts = Json::array();
  uint64_t bytes = 0;
  for (const auto& f : result.files) {
    const std::string path = f.string();
    // A path that isn't text can't go into the reply.
    if (!text::utf8_valid(path)) return make_error("can't report the recording: its file name isn't valid text");
    parts.push_back(path);
    std::error_code ec;
    const auto size = std::filesystem::file_size(f, ec);
    if (!ec) bytes += size;
  }
  Json reply{{"id", id},
             {"display", display ? Json(*display) : Json(nullptr)},
             {"duration_ms", static_cast<uint64_t>(std::chrono::duration_cast<milliseconds>(duration).count())},
             {"path", parts[0]},
             {"parts", parts},
             {"bytes", bytes},
             {"mime", "video/mp4"}};
  if (result.error) reply["warning"] = "The recording stopped early: " + *result.error;
  if (result.files.size() == 1 && bytes <= kLargestInline) {
    auto read = read_file(result.files[0]);
    if (!read.bytes) return make_error("can't read the recording: " + read.failure.message);
    reply["mp4"] = base64::encode(*read.bytes);
  }
  return reply;
}

Outcome agent_record(AgentServices& s, const AgentCall& call, const act::Record& a) {
  if (a.stop) {
    if (!s.clips->owned_by(*a.stop, agent_actor_name(call))) {
      return make_error("No recording " + std::to_string(*a.stop) + " of yours is running; start one with record.");
    }
    return record_stop(s, call, *a.stop);
  }
  if (a.start) {
    auto id = record_start(s, call);
    if (!id) return id.error();
    return Json{{"id", *id}, {"recording", true}, {"max_seconds", 600}};
  }
  auto duration = seconds_check(a.seconds);
  if (!duration) return duration.error();
  auto id = record_start(s, call);
  if (!id) return id.error();
  const auto deadline = Clock::now() + *duration;
  for (auto now = Clock::now(); now < deadline && s.clips->is_recording(*id); now = Clock::now()) {
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, milliseconds(500)));
  }
  return record_stop(s, call, *id);
}

}  // namespace quelt::computer
