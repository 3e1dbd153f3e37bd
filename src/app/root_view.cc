#include "app/root_view.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/machines/open_link.h"
#include "app/own_tasks.h"
#include "app/setup_tasks.h"

namespace quelt::app {

namespace {

constexpr std::string_view kChatInput = "chat-input";
constexpr std::string_view kSettingPrefix = "setting-";

// The Store's Tailscale states: no answer yet; running with an HTTPS
// certificate name.
constexpr uint8_t kTailnetNoAnswer = 0;
constexpr uint8_t kTailnetHttpsReady = 5;

}  // namespace

QueltApp::QueltApp(std::shared_ptr<Store> store, std::shared_ptr<AppContext> app, WindowId window,
                   std::shared_ptr<const JobOps> ops, RootHooks hooks, const StartOptions& start)
    : store_(std::move(store)), app_(std::move(app)), window_(window), ops_(std::move(ops)), hooks_(std::move(hooks)) {
  inputs_ = page_inputs();
  for (auto& input : settings_inputs()) inputs_.push_back(std::move(input));
  observer_ = store_->observe([this] {
    on_store_change();
    redraw();
  });
  if (start.page) {
    const PageChoice choice = page_choice(*start.page);
    if (choice.wizard_step) {
      open_wizard(*choice.wizard_step);
      if (*choice.wizard_step == kSetupConnect) setup_link_request();
      redraw();
    } else if (choice.page) {
      select_page(*choice.page);
    }
  }
  if (start.connect) open_screen(*start.connect);
}

QueltApp::~QueltApp() {
  life_.end();
  store_->unobserve(observer_);
}

void QueltApp::redraw() {
  if (hooks_.redraw) hooks_.redraw();
}

void QueltApp::set_page_builder(uint8_t page, PageBuilder builder) { builders_[page] = std::move(builder); }

void QueltApp::set_page_entered(uint8_t page, std::function<void()> entered) {
  entered_[page] = std::move(entered);
  // The start page was entered before anyone could ask.
  if (page == page_ && !showing_screen() && entered_[page]) entered_[page]();
}

Frame QueltApp::frame() const {
  Frame f;
  if (setup_) {
    f.shows = Frame::Shows::wizard;
    f.sidebar = false;
    f.setup = setup_;
    f.setup_facts = setup_facts(store_->snapshot(), store_->tailnet().kind == kTailnetHttpsReady);
    return f;
  }
  if (auto shown = selected_screen()) {
    f.shows = Frame::Shows::screen;
    f.screen = shown;
    f.sidebar = !screens_[*shown]->full_screen();
    return f;
  }
  f.shows = Frame::Shows::page;
  // A copy: the builders never hold the Store across their work.
  const HostSnapshot snapshot = store_->snapshot();
  if (auto b = builders_.find(page_); b != builders_.end() && b->second) {
    f.page = b->second(*this, snapshot);
  } else if (page_ < kPages.size()) {
    f.page = page_frame(std::string(kPages[page_].label), "");
  }
  return f;
}

const TextInput* QueltApp::input(std::string_view id) const {
  for (const auto& i : inputs_) {
    if (i.id == id) return &i;
  }
  for (const auto& [qid, note] : notes_) {
    if (note.id == id) return &note;
  }
  return nullptr;
}

void QueltApp::input_changed(std::string_view id, std::string_view text) {
  if (auto* i = const_cast<TextInput*>(input(id))) i->text = std::string(text);
}

void QueltApp::input_committed(std::string_view id, std::string_view text) {
  input_changed(id, text);
  if (id == kChatInput) {
    send_chat_from_input();
  } else if (id == kComputerLinkInput) {
    open_link();
  } else if (id.starts_with(kSettingPrefix) && hooks_.commit_setting) {
    hooks_.commit_setting(id.substr(kSettingPrefix.size()), text);
  }
}

void QueltApp::input_left(std::string_view id, std::string_view text) {
  input_changed(id, text);
  if (id.starts_with(kSettingPrefix) && hooks_.commit_setting) {
    hooks_.commit_setting(id.substr(kSettingPrefix.size()), text);
  }
}

TextInput& QueltApp::question_note(uint64_t question_id) const {
  auto [it, made] = notes_.try_emplace(question_id);
  if (made) {
    it->second.id = "note-" + std::to_string(question_id);
    it->second.placeholder = "A note for the agent (optional)";
  }
  return it->second;
}

void QueltApp::select_page(uint8_t page) {
  showing_screen_ = false;
  for (auto& s : screens_) s->set_shown(false);
  page_ = page;
  if (hooks_.set_title) hooks_.set_title("Quelt");
  if (auto e = entered_.find(page); e != entered_.end() && e->second) e->second();
  redraw();
}

void QueltApp::open_screen(viewer::Target target) {
  for (size_t i = 0; i < screens_.size(); ++i) {
    if (screens_[i]->target().address == target.address) {
      select_open_screen(i);
      return;
    }
  }
  if (!hooks_.make_screen) return;
  std::unique_ptr<OpenScreen> screen = hooks_.make_screen(target);
  if (!screen) return;
  const OpenScreen* key = screen.get();
  // The events come from inside the screen: its removal waits for a later turn.
  auto alive = life_.watch();
  screen->closed = [this, alive, key, ui = app_->ui] {
    ui->post([this, alive, key] {
      if (alive.lock()) close_screen(key);
    });
  };
  screen->connect_with_token = [this, alive, key, ui = app_->ui](std::string token) {
    ui->post([this, alive, key, token = std::move(token)]() mutable {
      if (alive.lock()) token_reopen(key, std::move(token));
    });
  };
  screen->changed = [this, alive, ui = app_->ui] {
    ui->post([this, alive] {
      if (alive.lock()) redraw();
    });
  };
  screens_.push_back(std::move(screen));
  select_open_screen(screens_.size() - 1);
}

void QueltApp::close_screen(const OpenScreen* screen) {
  auto found = std::find_if(screens_.begin(), screens_.end(), [&](const auto& s) { return s.get() == screen; });
  if (found == screens_.end()) return;
  screens_.erase(found);
  select_open_screen(std::nullopt);
}

void QueltApp::token_reopen(const OpenScreen* screen, std::string token) {
  auto found = std::find_if(screens_.begin(), screens_.end(), [&](const auto& s) { return s.get() == screen; });
  if (found == screens_.end()) return;
  viewer::Target target = (*found)->target();
  target.token = std::move(token);
  screens_.erase(found);
  open_screen(std::move(target));
}

void QueltApp::select_open_screen(std::optional<size_t> index) {
  showing_screen_ = index && *index < screens_.size();
  selected_ = index;
  for (size_t i = 0; i < screens_.size(); ++i) screens_[i]->set_shown(showing_screen_ && i == *index);
  if (!showing_screen_ && hooks_.set_title) hooks_.set_title("Quelt");
  redraw();
}

void QueltApp::start_update() {
  if (store_->installing_update()) return;
  store_->set_installing_update(true);
  UpdateTask task;
  task.install = hooks_.install_update;
  std::weak_ptr<Store> store = store_;
  task.clear_installing = [store] {
    if (auto s = store.lock()) s->set_installing_update(false);
  };
  task.relaunch_later = hooks_.relaunch_later;
  task.quit = hooks_.quit;
  spawn_update_task(app_, window_, std::move(task));
}

void QueltApp::check_updates() { (void)store_check_updates(*store_); }

void QueltApp::send_chat_from_input() {
  auto* chat = const_cast<TextInput*>(input(kChatInput));
  if (chat == nullptr) return;
  spawn_app_job(app_, window_, take_chat_input(chat->text), ops_);
  redraw();
}

void QueltApp::mark_messages_seen() { messages_seen_ = store_->snapshot().messages.size(); }

void QueltApp::setup_finish() {
  // A file written: on the background, never inside the click. The pool
  // finishes what it was handed before the app ends.
  if (hooks_.write_setup_done) {
    app_->background->run([write = hooks_.write_setup_done] {
      if (auto written = write(); !written) {
        spdlog::warn("setup: can't save that it's done: {}", written.error().message);
      }
    });
  }
  setup_dismissed_ = true;
  setup_.reset();
  redraw();
}

void QueltApp::setup_again() {
  open_wizard(kSetupWelcome);
  redraw();
}

void QueltApp::open_wizard(uint8_t step) {
  setup_ = SetupState{};
  setup_->generation = setup_generation_;
  setup_->step = step;
}

void QueltApp::on_store_change() {
  const bool has = store_->has_snapshot();
  const HostSnapshot& snapshot = store_->snapshot();
  if (has && !setup_ && !snapshot.launcher_installed && !setup_dismissed_ &&
      !(hooks_.setup_done && hooks_.setup_done())) {
    open_wizard(0);
  }
  // Notes only for questions still waiting, so they can't pile up.
  for (auto it = notes_.begin(); it != notes_.end();) {
    const bool pending = std::any_of(snapshot.questions.begin(), snapshot.questions.end(),
                                     [&](const QuestionRow& q) { return q.id == it->first; });
    it = pending ? std::next(it) : notes_.erase(it);
  }
  if (setup_ && setup_->step == kSetupPermissions) {
    const SetupFacts facts = setup_facts(snapshot, false);
    if (facts.screen_allowed && facts.input_allowed) setup_go_to_connect();
  }
  if (setup_ && setup_->step == kSetupConnect && setup_->link_waits && store_->tailnet().kind != kTailnetNoAnswer) {
    setup_->busy = setup_->link_waits = false;
    setup_link_request();
    redraw();
  }
}

void QueltApp::setup_turn_on_step() {
  if (!setup_) return;
  setup_->step = kSetupService;
  setup_->busy = false;
  setup_->error.reset();
  redraw();
  if (store_->snapshot().status) {
    setup_go_to_connect();
    return;
  }
  setup_->busy = true;
  setup_generation_ = ++setup_->generation;
  redraw();
  if (hooks_.start_turn_on) {
    hooks_.start_turn_on(TurnOnRequest{setup_->generation, setup_->step, store_->tailnet().kind == kTailnetHttpsReady});
  }
}

void QueltApp::turn_on_finished(const TurnOnRequest& request, const Result<void>& result) {
  if (setup_apply_turn_on(setup_, request, result) == TurnOnApplied::started) setup_go_to_connect();
  app_->hooks->refresh_host_state();
  redraw();
}

void QueltApp::setup_go_to_connect() {
  if (!setup_) return;
  setup_->step = kSetupConnect;
  setup_->busy = false;
  setup_->error.reset();
  setup_link_request();
  redraw();
}

void QueltApp::setup_link_request() {
  const SetupFacts facts = setup_facts(store_->snapshot(), store_->tailnet().kind == kTailnetHttpsReady);
  if (facts.tailnet_address || !setup_ || setup_->link) return;
  setup_->busy = true;
  setup_->error.reset();
  setup_->link_waits = store_->tailnet().kind == kTailnetNoAnswer;
  if (setup_->link_waits) return;  // the Store's change after that answer asks again
  setup_generation_ = ++setup_->generation;
  if (hooks_.start_link) hooks_.start_link(SetupLinkRequest{setup_->generation, setup_->step});
}

void QueltApp::link_finished(const SetupLinkRequest& request, const Result<MadeLink>& result) {
  if (setup_ && setup_->step == request.step && setup_->generation == request.generation) {
    setup_->busy = false;
    if (result) {
      setup_->link = *result;
    } else {
      setup_->error = result.error().message;
    }
  }
  app_->hooks->refresh_host_state();
  redraw();
}

void QueltApp::setup_act(SetupAction action) {
  if (!setup_) return;
  const SetupFacts facts = setup_facts(store_->snapshot(), store_->tailnet().kind == kTailnetHttpsReady);
  switch (action) {
    case SetupAction::get_help:
      if (!hooks_.get_help) return;
      if (auto started = hooks_.get_help(); !started) {
        notify_result(*app_->hooks, window_, Result<std::string>(started.error()));
      } else if (hooks_.quit) {
        hooks_.quit();
      }
      return;
    case SetupAction::turn_on: setup_turn_on_step(); return;
    case SetupAction::finish: setup_finish(); return;
    case SetupAction::service_next:
      if (store_->snapshot().status && !setup_->busy) setup_go_to_connect();
      return;
    // No settings page to open here: the wait restarts the host until the
    // screen reads as allowed.
    case SetupAction::permission_wait: setup_permission_wait(); return;
    case SetupAction::permission_next:
      if (!(facts.screen_allowed && facts.input_allowed)) return;
      setup_go_to_connect();
      return;
    case SetupAction::permission_skip: setup_go_to_connect(); return;
    case SetupAction::link_retry:
      setup_link_request();
      redraw();
      return;
    case SetupAction::copy_url:
      if (auto target = setup_qr_target(*setup_, facts); target && hooks_.copy_text) {
        hooks_.copy_text(*target);
        notify_result(*app_->hooks, window_, Result<std::string>(std::string("Copied.")));
      }
      return;
  }
}

void QueltApp::setup_permission_wait() {
  if (!setup_ || setup_->waiting) return;
  setup_->waiting = true;
  redraw();
  auto alive = life_.watch();
  PermissionWait wait;
  wait.stop = [this, alive] {
    auto a = alive.lock();
    if (!a || !setup_) return true;
    const auto& status = store_->snapshot().status;
    return status && (status->screen_recording || status->capturing);
  };
  wait.restart = hooks_.restart_launcher ? hooks_.restart_launcher : [] {};
  wait.done = [this, alive] {
    auto a = alive.lock();
    if (!a) return;
    if (setup_) setup_->waiting = false;
    redraw();
  };
  spawn_permission_wait(app_, std::move(wait));
}

}  // namespace quelt::app
