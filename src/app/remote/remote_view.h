// One other computer open in the app: its viewer connection, the layout of
// its displays in the screen element, the pointer, wheel, keys, dropped
// files, clipboard and game controllers sent to it, the keyboard capture,
// showing and hiding, and the tasks that keep it current (remote_tasks.cc).
// Qt-free: the window and the desktop come in through `RemotePorts`, time
// and turns through the UI executor. Everything runs on the UI thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/executor.h"
#include "app/remote/layout.h"
#include "app/remote/ports.h"
#include "messages/server_msg.h"
#include "viewer/events.h"
#include "viewer/gamepads.h"
#include "viewer/shared.h"

namespace quelt::app::remote {

// Said once by a view whose sign-in could only be kept in memory, with why.
inline constexpr std::string_view kSessionOnlySignIns = "Saved sign-ins are kept for this session only: ";
inline constexpr std::string_view kUnlockKeyring = "Unlock the keyring";
inline constexpr std::string_view kKeyringUnlocked = "The keyring is unlocked: sign-ins are saved again.";

class TermView;

inline constexpr size_t kClipboardPictureLimit = 8 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kClipboardEvery{400}, kStrokesEvery{50}, kThumbsEvery{2000};
inline constexpr std::chrono::milliseconds kPadsBusyEvery{8}, kPadsIdleEvery{1000};
inline constexpr std::chrono::seconds kStrokeLife{8};
inline constexpr float kWheelLinePixels = 16;

enum class Button { left, middle, right, back, forward, other };

struct WheelDelta {
  float x = 0, y = 0;  // positive: left and up
  bool lines = false;  // else pixels
};

// One key press as the screen element saw it.
struct KeyPress {
  std::string name;  // what `mac_keycode_for_char` takes ("c", "enter", "f5"); empty: none
  std::string text;  // what it types; empty: nothing
  bool ctrl = false, alt = false, shift = false, meta = false, fn = false;
};
enum class KeyOutcome {
  captured,   // the capture sends it
  text,       // left to the text input path
  sent,       // KeyDown and KeyUp queued; stops here
  propagate,  // no wire code: the app's own keys see it
};

struct Stroke {
  std::string id;
  std::vector<std::pair<float, float>> points;
  uint64_t slot = 0;  // the display ("stream") it is drawn on
  Clock::time_point last{};
  uint8_t color = 0;        // into kPenPalette, for own strokes
  uint32_t rgb = 0xff453a;  // 0xRRGGBB, what is drawn
};

inline constexpr const char* kPenPalette[] = {"#ff453a", "#ffd60a", "#32d74b", "#0a84ff", "#ffffff"};
inline constexpr uint32_t kPenRgb[] = {0xff453a, 0xffd60a, 0x32d74b, 0x0a84ff, 0xffffff};

// A stroke colour as the host writes it: leading "#"s dropped, then
// hexadecimal (one "+" allowed) within 32 bits, its low 24 bits; "#ff453a"
// on any fault.
uint32_t parse_stroke_color(std::string_view text);

inline constexpr size_t kChatLogLimit = 1000;

struct ChatLine {
  std::string from, text;
  bool mine = false;
  bool operator==(const ChatLine&) const = default;
};

struct Transfer {
  std::optional<uint64_t> total;
  std::string name;
  uint64_t done = 0;
  bool upload = false;
  bool operator==(const Transfer&) const = default;
};

// What the other computer plays, as its media watcher says.
struct NowPlaying {
  std::string title, artist;
  bool playing = false;
  bool operator==(const NowPlaying&) const = default;
};

enum class SidePanel { none, chat, files };

// The modifier keys as the screen element reports them.
struct Modifiers {
  bool ctrl = false, alt = false, shift = false, meta = false, fn = false;
  bool operator==(const Modifiers&) const = default;
};

// A row of the file browser: relative to the remote home folder.
struct FileEntry {
  std::string path;
  bool folder = false;
};

struct AgentAnswer {
  uint64_t id = 0;
  bool ok = false;
  std::optional<std::string> note;
};

class RemoteView {
 public:
  // Takes a connection already made (by `viewer_spawn`, or a test's own
  // shared state and queue); reads the target's preferences from
  // viewer.json and the clipboard's number, starts the five tasks on a
  // later turn, titles and focuses.
  RemoteView(viewer::Viewer viewer, std::shared_ptr<UiExecutor> ui, RemotePorts& ports);
  ~RemoteView();
  RemoteView(const RemoteView&) = delete;
  RemoteView& operator=(const RemoteView&) = delete;

  // ---- readers
  const viewer::Viewer& viewer() const { return viewer_; }
  std::string computer_name() const;
  bool is_owner() const;
  bool feature(std::string_view name) const;
  bool live() const;
  std::vector<DisplayRect> layout() const;
  std::optional<DisplayHit> hit_test(float x, float y) const;
  int volume_percent() const { return volume_percent_; }
  bool video_on() const { return video_on_; }
  bool keys_captured() const { return keys_captured_; }
  bool keys_wanted() const { return keys_wanted_; }
  bool pointer_over() const { return pointer_over_; }
  bool drag_hover() const { return drag_hover_; }
  bool cursor_hidden() const { return cursor_hidden_->load(); }
  bool token_prompted() const { return token_prompted_; }
  const ViewportSizes& viewport_sizes() const { return viewport_sizes_; }
  const std::map<std::string, Stroke>& strokes() const { return strokes_; }
  const std::optional<Stroke>& own_stroke() const { return own_stroke_; }
  uint32_t clip_seq() const { return clip_seq_; }
  const SharedFlag& swap_keys() const { return swap_keys_; }
  Clock::time_point now() const { return ui_->now(); }
  uint8_t pen_color() const { return pen_color_; }
  bool pen_mode() const { return pen_mode_; }
  bool previews() const { return previews_; }
  // "Previews along the bottom" (displays_menu.cc): flipped and redrawn, nothing sent.
  void toggle_previews();

  // ---- the inputs and the slider (the subscriptions)
  // Enter in the token field: the trimmed text, when not empty.
  std::optional<std::string> token_submitted(std::string_view text) const;
  // Every move sets the live volume; `commit` (the slider let go) stores it.
  void volume_changed(int percent, bool commit);
  // Enter in the chat: sent as typed unless blank; true when sent.
  bool chat_submitted(std::string_view text);

  // ---- layout, before every paint
  void scaled_displays(Bounds bounds, float scale);

  // ---- the screen element's listeners
  void pointer_move(float x, float y);
  void mouse_down(Button button, float x, float y);
  void mouse_up(Button button, float x, float y);
  void mouse_up_outside(Button button);
  void mouse_moved(float x, float y, bool left_held);
  void wheel(WheelDelta delta);
  void hover_ended() { pointer_over_ = false; }
  void sound_hovered(bool hovered);
  void drag_files();
  void drop_files(const std::vector<std::string>& paths);
  KeyOutcome key_down(const KeyPress& key);
  // The text input path: committed text only; text with a control
  // character is dropped (its keys went through `key_down`).
  void text_input(std::string_view text);

  // ---- capture, showing and hiding
  void sync_key_hooks();
  void set_active(bool on);
  void video_off();
  void set_keys_wanted(bool on);
  void set_pen_mode(bool on) { pen_mode_ = on; }

  // ---- own strokes and the pen toolbar
  void begin_stroke(float x, float y);
  void extend_stroke(float x, float y);
  // Sends the points not sent yet, at most every 40 ms unless `final`,
  // which ends the stroke.
  void pen_flush(bool final);
  void set_pen_color(uint8_t index);
  // {"t":"annotateClear"}, and this viewer's strokes go here too.
  void pen_clear();
  void pen_done() { pen_mode_ = false; }
  bool full_screen() const { return full_screen_; }
  void toggle_full_screen();

  // ---- the one-shot tasks
  void send_files_prompt(PickKind kind = PickKind::files);
  void upload_here_prompt(std::string folder, PickKind kind = PickKind::files);
  // "Move “{name}” to the Trash on {computer}?", answered "Move to Trash" (0) or "Cancel".
  void trash_prompt(std::string path);

  // ---- the tasks' steps (remote_tasks.cc), run on the UI thread
  void on_viewer_changed();
  // The session-only note's button: the keyring's own question, then what came of it.
  void unlock_keyring();
  void push_local_clipboard();
  void expire_strokes();
  void request_thumbs();
  void forward_gamepads(const viewer::PadSlots& polled);
  // One queued host message or engine event (host_messages.cc).
  void handle_host_message(const viewer::ViewerEvent& event);

  // ---- what the host reported (host_messages.cc)
  const std::vector<ChatLine>& chat_log() const { return chat_log_; }
  uint64_t unread() const { return unread_; }
  bool chat_visible() const { return chat_visible_; }
  SidePanel side_panel() const { return side_panel_; }
  const std::optional<Transfer>& transfer() const { return transfer_; }
  // What closing the view would lose, asked before it closes: sends the host
  // hasn't said it saved, or a file still arriving; none when nothing is.
  std::optional<std::string> close_question() const;
  const std::string& files_path() const { return files_path_; }
  const std::vector<messages::FileListEntry>& files_entries() const { return files_entries_; }
  const std::optional<std::string>& files_error() const { return files_error_; }
  uint32_t files_req() const { return files_req_; }
  // The latest listing asked for hasn't come yet.
  bool files_waiting() const { return files_waiting_; }
  const std::vector<messages::WindowEntry>& windows() const { return windows_; }
  const std::vector<messages::server::AgentAsk>& agent_asks() const { return agent_asks_; }
  const std::optional<messages::AgentRunState>& agent_status() const { return agent_status_; }
  const std::optional<NowPlaying>& now_playing() const { return now_playing_; }
  const std::optional<std::string>& update_version() const { return update_version_; }
  bool sharp() const { return sharp_; }
  bool privacy() const { return privacy_; }
  bool recording() const { return recording_; }
  bool extended() const { return extended_; }
  bool sound_panel() const { return sound_panel_; }
  // PNG bytes by the low 32 bits of the display id; the screen decodes them.
  const std::map<uint32_t, std::shared_ptr<const std::string>>& thumbs() const { return thumbs_; }

  // ---- the view's own messages (outgoing.cc)
  void modifiers_changed(const Modifiers& now);
  const Modifiers& modifiers_sent() const { return modifiers_sent_; }
  void request_files(const std::string& path);
  void files_open_entry(const FileEntry& entry);
  // The parent as the panel computes it: before the last "/", else home.
  static std::string parent_path(std::string_view path);
  void files_up();
  // The folder last asked for: a refresh while a listing is on its way (a
  // file arrived just as the person went up) must not ask again for the one
  // they left.
  void files_refresh() { request_files(files_asked_); }
  void files_send(PickKind kind = PickKind::files) { upload_here_prompt(files_path_, kind); }
  void answer_agent(const AgentAnswer& answer);
  void toggle_chat();
  void toggle_files();
  void toggle_draw();
  void toggle_keys();
  // {"t":"selectDisplay","id":…}: the strip's tile clicked (display_strip.cc).
  void select_display(uint32_t id);

  // ---- the More menu's own commands and the sound popover (menu_commands.cc)
  bool mic_on() const { return mic_on_; }
  bool fit() const { return fit_; }
  void send(messages::ClientMsg msg) { viewer_.send(std::move(msg)); }
  void toggle_mic();
  void capture_mouse();
  void toggle_swap();
  void fit_desktop();
  void extend_display();
  void open_in_browser(const std::string& address) { ports_.shell_open(address); }
  void open_computer_page(const viewer::Target& target) { ports_.open_computer_page(target.address, target.known_ip); }
  // The screen's size as last laid out, in device pixels.
  std::array<uint32_t, 2> device_size() const;
  bool sound_on() const { return viewer_.shared()->sound_wanted.load(); }
  // Sound switched and remembered for this computer.
  void toggle_sound();
  // "previous", "toggle" or "next" for the media playing there.
  void media(const char* action);

  // The terminal pane (term_pane.cc): opened with the focus, or closed
  // ("close" to the host when open) with the focus back on the screen.
  void toggle_terminal();
  // Shared with the pane's widget, which holds it weakly.
  const std::shared_ptr<TermView>& term() const { return term_; }

 private:
  void start_tasks();
  void gamepad_turn();
  void release_capture();
  void show_cursor_once();
  void escape_capture();
  // A point of the own stroke, drawn at once under this viewer's key.
  void pen_point(const std::string& id, uint8_t slot, std::pair<float, float> point);
  std::string own_key_prefix() const;
  void upload_paths(std::optional<std::vector<std::string>> paths, std::optional<std::string> folder);

  viewer::Viewer viewer_;
  std::shared_ptr<UiExecutor> ui_;
  RemotePorts& ports_;  // outlives the view
  // Held weakly by everything posted for later, which then finds the view gone.
  std::shared_ptr<RemoteView*> self_ = std::make_shared<RemoteView*>(this);

  SharedFlag swap_keys_ = std::make_shared<std::atomic<bool>>(false);
  SharedFlag cursor_hidden_ = std::make_shared<std::atomic<bool>>(false);
  bool keys_captured_ = false;
  bool keys_wanted_ = true;
  bool pointer_over_ = false;
  bool token_prompted_ = false;
  bool drag_hover_ = false;
  bool pen_mode_ = false;
  bool full_screen_ = false;
  bool mic_on_ = false, fit_ = false;
  std::vector<std::pair<float, float>> pending_points_;  // of the own stroke, not sent yet
  bool video_on_ = true;
  bool session_only_said_ = false;
  bool previews_ = true;
  bool sound_panel_ = false;
  int volume_percent_ = 100;
  Bounds bounds_;
  float scale_ = 1;
  ViewportSizes viewport_sizes_;
  uint32_t clip_seq_ = 0;
  uint32_t stroke_counter_ = 0;
  uint8_t pen_color_ = 0;
  std::optional<Stroke> own_stroke_;
  std::map<std::string, Stroke> strokes_;
  viewer::PadSlots pads_sent_{};

  // Each kind the view acts on; every other kind changes nothing here.
  void on(const messages::server::Chat& msg);
  void on(const messages::server::Files& msg);
  void on(const messages::server::Thumbs& msg);
  void on(const messages::server::Annotate& msg);
  void on(const messages::server::AnnotateClear& msg);
  void on(const messages::server::Clipboard& msg);
  void on(const messages::server::AgentAsk& msg);
  void on(const messages::server::AgentAnswered& msg);
  void on(const messages::server::Welcome& msg);
  void on(const messages::server::Error& msg);
  void on(const messages::server::Notice& msg);
  void on(const messages::server::MicReady& msg);
  void on(const messages::server::FileSaved& msg);
  void on(const messages::server::Recording& msg);
  void on(const messages::server::Sharp& msg);
  void on(const messages::server::Privacy& msg);
  void on(const messages::server::Extended& msg);
  void on(const messages::server::UpdateAvailable& msg);
  void on(const messages::server::Windows& msg);
  void on(const messages::server::NowPlaying& msg);
  void on(const messages::server::AgentStatus& msg);
  void on(const messages::ServerTerm& msg);
  void on(const viewer::event::Progress& e);
  void on(const viewer::event::FileSaved& e);
  void on(const viewer::event::Uploaded& e);
  void on(const viewer::event::UploadFailed& e);
  void on(const viewer::event::Failed& e);
  void on(const viewer::event::ClipboardImage& e);

  std::vector<ChatLine> chat_log_;
  uint64_t unread_ = 0;
  bool chat_visible_ = false;
  SidePanel side_panel_ = SidePanel::none;
  std::optional<Transfer> transfer_;
  // Sends handed to the viewer and not yet answered "sent" or failed.
  size_t uploads_running_ = 0;
  std::string files_path_;
  std::string files_asked_;  // the latest listing asked for
  std::vector<messages::FileListEntry> files_entries_;
  std::optional<std::string> files_error_;
  uint32_t files_req_ = 0;
  bool files_waiting_ = false;
  std::vector<messages::WindowEntry> windows_;
  std::vector<messages::server::AgentAsk> agent_asks_;
  std::optional<messages::AgentRunState> agent_status_;
  std::optional<NowPlaying> now_playing_;
  std::optional<std::string> update_version_;
  bool sharp_ = false, privacy_ = false, recording_ = false, extended_ = false;
  std::map<uint32_t, std::shared_ptr<const std::string>> thumbs_;
  Modifiers modifiers_sent_;

  std::shared_ptr<TermView> term_;              // at most one terminal pane
  uint64_t shells_opened_ = 0;                  // each pane's shell gets the next number
  std::vector<std::unique_ptr<Timer>> timers_;  // the clipboard, strokes and thumbs tasks
};

// The terminal toggle as the toolbar's "remote-term" button calls it.
inline void term_view_toggle(RemoteView& view) { view.toggle_terminal(); }

}  // namespace quelt::app::remote
