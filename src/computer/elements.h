// An app's controls for agents: snapshots as indented lines with refs
// ("@k3f9:e12"), the refs kept per actor, and press and set_value on a ref
// through the controls reader. Calls block (the reader waits on the app):
// run them on the action's own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/video_types.h"
#include "computer/actions.h"
#include "desktop/ui_reader.h"

namespace quelt::computer {

// One line of a snapshot before it is written.
struct ElementLine {
  const UiNode* node = nullptr;
  size_t depth = 0;
};

// The nodes worth a line: roots, what gets a ref, named headings and texts
// (not a label repeating its parent's name), cut-off markers; named
// containers only when they hold one of those.
std::vector<ElementLine> elements_flatten(const std::vector<UiNode>& roots);
// The lines whose name or value holds `find` (any letter case), with their
// ancestors; all lines when `find` is blank.
std::vector<ElementLine> elements_find(const std::vector<ElementLine>& lines, std::string_view find);

// A display with the size of the actor's latest screenshot of it.
struct SizedDisplay {
  DisplayDesc display;
  uint32_t shot_width = 0, shot_height = 0;
};
// "at x,y" (screenshot pixels of the display holding the centre), with
// " d{id}" when there are several displays; none off every display.
std::optional<std::string> element_position_text(const std::vector<SizedDisplay>& displays, bool several,
                                                 const UiNode& node);

// 20 to 2000 lines, 400 when not asked.
size_t elements_max_lines(std::optional<uint64_t> asked);

struct ElementsText {
  std::string lines;                // each ends in a line feed
  std::vector<const UiNode*> refs;  // ref N is refs[N - 1]
  size_t left_out = 0;
};
ElementsText elements_tree_read(const std::vector<ElementLine>& lines, std::string_view snapshot_id, size_t max_lines,
                                const std::vector<SizedDisplay>& displays, bool several);

// `role "name"` with the name on one line and cut to 60 characters, or
// "the {role}" without a name.
std::string element_label(std::string_view role, const std::optional<std::string>& name);

struct RefText {
  std::string snapshot;
  uint64_t number = 0;
};
Result<RefText> elements_ref_parse(std::string_view ref);

// What a ref stands for, as the snapshot saw it.
struct RefTarget {
  std::string role;
  std::optional<std::string> name;
  UiElement element;
  bool password = false, takes_text = false, name_may_change = false;
};
struct SnapshotRecord {
  std::string id, actor, app;
  std::vector<std::shared_ptr<const RefTarget>> refs;
  uint32_t pid = 0;
};

struct ResolvedRef {
  std::string app;
  uint32_t pid = 0;
  std::shared_ptr<const RefTarget> target;
};

// The snapshots refs point into: the last 3 of each actor and the last 16
// in all, oldest first.
class SnapshotShelf {
 public:
  void store(SnapshotRecord record);
  void clear();
  // What the ref names in the actor's own snapshot; else why not, as the agent reads it.
  Result<ResolvedRef> resolve(const std::string& actor, const RefText& ref);

 private:
  std::mutex mu_;
  std::deque<SnapshotRecord> records_;
};
Result<ResolvedRef> elements_ref_resolve(AgentServices& s, const AgentCall& call, std::string_view ref);

// Four characters of "abcdefghijkmnpqrstuvwxyz23456789".
std::string elements_id_new();

// Whether the acting agent may read the app (`app` its program name,
// `title` its name for people): protected apps and apps outside a grant's
// list are refused.
Result<void> agent_read_allowed(const AgentCall& call, const std::string& app, const std::string& title);

Outcome elements_snapshot(AgentServices& s, const AgentCall& call, const messages::action::Snapshot& request);
// A screenshot with the front app's controls as numbered boxes: box N is
// ref eN of the snapshot taken for it; only boxes where that app shows.
Outcome elements_marked_screenshot(AgentServices& s, const AgentCall& call, std::optional<uint32_t> display,
                                   std::optional<ShotLimit> limit);
Outcome agent_press(AgentServices& s, const AgentCall& call, const messages::action::Press& press);
Outcome agent_set_value(AgentServices& s, const AgentCall& call, const messages::action::SetValue& set);

// A desktop point on a display: the display and the point in the actor's
// screenshot pixels and as a fraction of the display.
struct DisplayPoint {
  uint32_t display = 0;
  double x = 0, y = 0;
  float fx = 0, fy = 0;
};
std::optional<DisplayPoint> agent_display_at_point(AgentServices& s, const AgentCall& call, double x, double y);

}  // namespace quelt::computer
