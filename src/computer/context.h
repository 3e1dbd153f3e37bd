// What agents act through: the display source and the input injector behind
// one lock, part of the host's `AgentServices`; the acting agent; and the
// owner's pause and stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/status.h"
#include "capture/video_source.h"
#include "input/injector.h"

namespace quelt {
class JobWorker;
class ThreadOwner;
class VideoServices;
struct RecordingHost;
}  // namespace quelt

namespace quelt::computer {

inline constexpr std::string_view kNotReady = "Quelt isn't ready";
inline constexpr std::string_view kStoppedText =
    "The user stopped the agent. Don't continue; tell them what you were doing.";

// The app in front and its focused control.
struct FocusReading {
  std::string app_id;    // program name
  std::string app_name;  // for people
  std::optional<std::string> title;
  std::optional<std::string> role, name, value;  // role none: nothing has the keyboard focus
  bool takes_typing = false;
};

struct ComputerContext {
  std::shared_ptr<VideoSource> displays;
  // The host's pointer (who moved it, whether it is drawn into the video); none: not told.
  std::shared_ptr<VideoServices> video;
  // What an agent's recording records; none: recording answers that the host isn't ready.
  std::shared_ptr<const RecordingHost> recording;
  // Runs the function with the injector under the host's one input lock
  // (the one viewers' input takes); none: input is dropped.
  std::function<void(const std::function<void(InputInjector&)>&)> with_input;
  // When a viewer last sent input (Unix ms; 0 never); none: never seen.
  std::function<uint64_t()> last_viewer_input_ms;
  // Whether the person at the computer used it within the last 5 s.
  std::function<bool()> local_input_recent;
  // What is in front and has the keyboard focus; none: not read.
  std::function<std::optional<FocusReading>()> focus_read;
};

// The desktop's reading (the foreground app and the accessibility focus).
std::optional<FocusReading> desktop_focus_read();

// Where one host's agents' actions and MCP tool calls run. Quick work has its
// threads ("quelt-agent"); work that waits on the owner or the clock (a
// question, a timed recording) has threads of its own ("quelt-agent-wait"),
// so a few agents waiting for answers never hold up the others' actions. A
// call beyond those waiting is refused (`kAgentsBusy`, 503) rather than given
// a thread.
enum class AgentWork { quick, waiting };
inline constexpr size_t kWaitingAtOnce = 64;
class AgentWorkers {
 public:
  AgentWorkers();
  // Runs the quick jobs already posted and waits for the waiting ones.
  ~AgentWorkers();
  AgentWorkers(const AgentWorkers&) = delete;
  AgentWorkers& operator=(const AgentWorkers&) = delete;
  // False when refused.
  bool post(std::function<void()> job, AgentWork work);

 private:
  std::unique_ptr<JobWorker> quick_;
  std::mutex waits_mu_;
  std::unique_ptr<ThreadOwner> waits_;
};
inline constexpr std::string_view kAgentsBusy =
    "Too many agent actions at once on this computer; try again when one has finished.";

struct AgentServices;  // services.h

// Posts on the services' workers; false when refused.
bool agent_worker_post(AgentServices& s, std::function<void()> job, AgentWork work = AgentWork::quick);

// The owner's flags for this host's agents (its question board's status).
AgentFlags agent_paused_stopped(const AgentServices& s);
// The stop text while stopped.
std::optional<std::string> agent_stopped_error(const AgentServices& s);

// The acting agent; none for the owner's own agent.
struct AgentCall {
  std::optional<std::string> grant_id{};
  std::optional<std::string> client_name{};
  std::optional<std::string> client_id{};
  std::optional<std::vector<std::string>> apps{};  // none: not limited by app
};
std::string agent_actor_name(const AgentCall& call);

// A step's point on a display, as fractions of it.
struct StepPoint {
  uint32_t display = 0;
  float x = 0, y = 0;
};
// One step as viewers see it.
struct StepEvent {
  std::optional<std::string> agent;
  std::string kind;
  std::string detail;
  std::optional<StepPoint> point;
};

// Whether a password field has the keyboard (or the screen is locked); in
// test mode whether QUELT_TEST_SECURE_INPUT is set.
bool secure_input_active();

}  // namespace quelt::computer
