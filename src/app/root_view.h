// The root of the app's window without its widgets: the page shown, the
// computers open in the window, the long-lived inputs' texts, the wizard's
// state and the update button. The Qt side draws what `frame()` and
// `sidebar()` say and hands back clicks; everything here runs on the UI
// executor.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/executor.h"
#include "app/job_table.h"
#include "app/jobs.h"
#include "app/machines/open_link.h"
#include "app/page.h"
#include "app/setup_state.h"
#include "app/start_options.h"
#include "app/store.h"
#include "viewer/target.h"

namespace quelt::app {

// A computer open in the window (the remote view implements it). The root
// view sets the three events before anything else.
class OpenScreen {
 public:
  virtual ~OpenScreen() = default;
  virtual const viewer::Target& target() const = 0;
  // The computer's name, as the sidebar lists it.
  virtual std::string name() const = 0;
  virtual bool live() const = 0;
  virtual bool full_screen() const = 0;
  // A screen not shown asks its host to stop sending video.
  virtual void set_shown(bool shown) = 0;

  // The person left the screen.
  std::function<void()> closed;
  // The person typed the computer's token after being refused.
  std::function<void(std::string token)> connect_with_token;
  // What the sidebar lists of it (its name, whether it is live) changed.
  std::function<void()> changed;
};

struct TurnOnRequest {
  uint64_t generation = 0;
  uint8_t step = 0;
  bool tailscale_ready = false;  // running with a certificate domain
};

// A device link task's place: its result counts only while both still hold.
struct SetupLinkRequest {
  uint64_t generation = 0;
  uint8_t step = 0;
};

// What the root view asks of the app and the window.
struct RootHooks {
  std::function<void()> redraw;
  std::function<void(std::string_view)> set_title;
  std::function<std::unique_ptr<OpenScreen>(const viewer::Target&)> make_screen;
  // The wizard's Copy of its address: the text to the clipboard.
  std::function<void(std::string_view)> copy_text;
  std::function<void(TurnOnRequest)> start_turn_on;
  // The wizard's device link: a week, one device, from any network.
  std::function<void(SetupLinkRequest)> start_link;
  // "Get help from someone": the support window beside this program.
  std::function<Result<std::string>()> get_help;
  // Writes the empty app-setup-done into the configuration folder.
  std::function<Result<void>()> write_setup_done;
  // launcher_start, blocking; its error is dropped.
  std::function<void()> restart_launcher;
  // Enter or focus loss in a settings input.
  std::function<void(std::string_view key, std::string_view text)> commit_setting;
  // app-setup-done in the configuration folder; any error counts as missing.
  std::function<bool()> setup_done;
  std::function<std::optional<std::string>()> update_refusal;
  std::function<Result<std::string>()> install_update;
  std::function<void()> relaunch_later;
  std::function<void()> quit;
  // The computers page's link input: the typed target's probe (none:
  // `machine_probe`).
  TargetProbe probe_target;
};

// One page of the table: drawn from the root view and a copy of the snapshot.
using PageBuilder = std::function<Page(const class QueltApp&, const HostSnapshot&)>;

// What fills the window on this draw.
struct Frame {
  enum class Shows { wizard, screen, page };
  Shows shows = Shows::page;
  bool sidebar = true;
  std::optional<size_t> screen;  // Shows::screen
  std::optional<SetupState> setup;
  SetupFacts setup_facts;  // Shows::wizard
  Page page;               // Shows::page
};

class QueltApp {
 public:
  QueltApp(std::shared_ptr<Store> store, std::shared_ptr<AppContext> app, WindowId window,
           std::shared_ptr<const JobOps> ops, RootHooks hooks, const StartOptions& start);
  ~QueltApp();
  QueltApp(const QueltApp&) = delete;
  QueltApp& operator=(const QueltApp&) = delete;

  // ---- what the window draws
  Frame frame() const;
  // An index past the end counts as none.
  void set_page_builder(uint8_t page, PageBuilder builder);
  // What runs each time `select_page` enters the page (none: nothing), and
  // at once when it is the page shown.
  void set_page_entered(uint8_t page, std::function<void()> entered);

  uint8_t page() const { return page_; }
  bool showing_screen() const { return showing_screen_ && selected_ && *selected_ < screens_.size(); }
  std::optional<size_t> selected_screen() const { return showing_screen() ? selected_ : std::nullopt; }
  size_t screen_count() const { return screens_.size(); }
  const OpenScreen& screen(size_t i) const { return *screens_.at(i); }
  const std::optional<SetupState>& setup() const { return setup_; }
  uint64_t messages_seen() const { return messages_seen_; }
  const Store& store() const { return *store_; }

  // ---- inputs (the texts the widgets hold, kept across redraws)
  const TextInput* input(std::string_view id) const;
  void input_changed(std::string_view id, std::string_view text);
  // Enter (with or without Ctrl): the chat is sent, a setting committed.
  void input_committed(std::string_view id, std::string_view text);
  // The keyboard focus left an input: a setting is committed, nothing else.
  void input_left(std::string_view id, std::string_view text);
  const std::map<uint64_t, TextInput>& question_notes() const { return notes_; }
  // The note input of a pending question, made the first time it shows.
  TextInput& question_note(uint64_t question_id) const;

  // A control of the root view's own, outside any page's site ("open-link");
  // whether it was one.
  bool click(std::string_view id);

  // ---- the computers page's link input (machines/root_machines.cc)
  // "open-link": the link input's text probed and opened in this window;
  // the input keeps its text.
  void open_link();

  // ---- actions
  void select_page(uint8_t page);
  void open_screen(viewer::Target target);
  void select_open_screen(std::optional<size_t> index);
  void start_update();
  void check_updates();
  void send_chat_from_input();
  void setup_turn_on_step();
  // The turn-on job's result: it changes the wizard only for the step and
  // generation it began on; the host state is refreshed and drawn either way.
  void turn_on_finished(const TurnOnRequest& request, const Result<void>& result);
  // The Connect step with no error and nothing running, then the link request.
  void setup_go_to_connect();
  // A device link task, unless the tailnet address serves or a link is held.
  void setup_link_request();
  void link_finished(const SetupLinkRequest& request, const Result<MadeLink>& result);
  // What a wizard button does (setup_page_click looks it up in the page drawn).
  void setup_act(SetupAction action);
  // "Set up again": a fresh wizard; the marker stays.
  void setup_again();
  // "Allow…" for the screen: one wait at a time, restarting the host up to
  // three times until the screen is allowed or the wizard closes.
  void setup_permission_wait();
  // The Connected page was drawn with the history as it is.
  void mark_messages_seen();
  // The wizard closed for this run, and the marker written on the
  // background (a failure only warned of).
  void setup_finish();

 private:
  void on_store_change();
  void open_wizard(uint8_t step);
  void close_screen(const OpenScreen* screen);
  void token_reopen(const OpenScreen* screen, std::string token);
  void redraw();

  std::shared_ptr<Store> store_;
  std::shared_ptr<AppContext> app_;
  WindowId window_;
  std::shared_ptr<const JobOps> ops_;
  RootHooks hooks_;
  Store::ObserverId observer_ = 0;
  Lifetime life_;

  uint8_t page_ = 0;
  bool showing_screen_ = false;
  std::optional<size_t> selected_;
  std::vector<std::unique_ptr<OpenScreen>> screens_;
  std::optional<SetupState> setup_;
  bool setup_dismissed_ = false;
  // Outlives each wizard: a fresh one never reuses a generation whose task
  // may still answer.
  uint64_t setup_generation_ = 0;
  uint64_t messages_seen_ = 0;
  std::vector<TextInput> inputs_;
  mutable std::map<uint64_t, TextInput> notes_;
  std::map<uint8_t, PageBuilder> builders_;
  std::map<uint8_t, std::function<void()>> entered_;
};

}  // namespace quelt::app
