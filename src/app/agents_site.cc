#include "app/agents_site.h"

#include <utility>

#include "app/agents_page.h"

namespace quelt::app {

AgentsSite::AgentsSite(QueltApp& root, std::shared_ptr<AppContext> app, WindowId window,
                       std::shared_ptr<const JobOps> ops, WindowPorts& ports, const SiteWork& work)
    : root_(root), app_(std::move(app)), window_(window), ops_(std::move(ops)), ports_(ports), work_(work) {
  root_.set_page_builder(kAgentsPage, [this](const QueltApp&, const HostSnapshot& s) { return agents_page(*this, s); });
  // Each visit asks again: a client set up meanwhile shows as added.
  root_.set_page_entered(kAgentsPage, [this] { check_clients(); });
}

AgentsSite::~AgentsSite() {
  root_.set_page_builder(kAgentsPage, {});
  root_.set_page_entered(kAgentsPage, {});
}

AgentRows AgentsSite::rows(const HostSnapshot& snapshot) {
  AgentRows rows;
  AgentActions drawn;
  const QueltApp& root = root_;
  render_agent_question(
      snapshot.questions, [&root](uint64_t id) -> const TextInput& { return root.question_note(id); }, rows.questions,
      drawn);
  render_mcp_clients(clients_, rows.clients, drawn);
  render_agent_grants(snapshot.agent_grants, snapshot.now, rows.grants, drawn);
  drawn_ = std::move(drawn);
  return rows;
}

void AgentsSite::check_clients() {
  if (!work_.check_clients) return;
  auto alive = life_.watch();
  // The UI's own queue never holds the UI executor: a task left unrun would
  // keep it alive.
  app_->ui->post([this, alive, check = work_.check_clients] {
    if (!alive.lock()) return;
    work_then(app_->ui, *app_->background, life_, check, [this](std::vector<McpClientStatus> found) {
      clients_ = std::move(found);
      ports_.redraw();
    });
  });
}

void AgentsSite::add_client(McpClient client) {
  if (!work_.add_client) return;
  auto alive = life_.watch();
  std::weak_ptr<AppContext> weak = app_;
  app_->ui->post([this, alive, weak, client, add = work_.add_client] {
    auto started = weak.lock();
    if (!started || !alive.lock()) return;
    work_then(
        started->ui, *started->background, life_, [client, add] { return add(client); },
        [this, weak](const JobResult& result) {
          auto app = weak.lock();
          if (!app || app->hooks == nullptr) return;
          if (app->hooks->quitting() || !app->hooks->window_open(window_)) return;
          notify_result(*app->hooks, window_, result);
          // Whatever the outcome: the row turns "Added" once it took.
          check_clients();
        });
  });
}

bool AgentsSite::click(std::string_view id, std::string_view value) {
  if (root_.page() != kAgentsPage || root_.showing_screen() || root_.setup()) return false;
  const AgentClick* click = drawn_.find(id);
  if (click == nullptr) return false;
  if (const auto* job = std::get_if<AppJob>(click)) {
    if (const auto* flip = std::get_if<SettingSwitch>(job)) {
      // A switch's new state as clicked: a second click before a redraw undoes the first.
      spawn_app_job(app_, window_, SettingSwitch{flip->key, value == "on"}, ops_);
      return true;
    }
    spawn_app_job(app_, window_, *job, ops_);
  } else if (const auto* answer = std::get_if<AnswerClick>(click)) {
    const auto& notes = root_.question_notes();
    auto note = notes.find(answer->question_id);
    spawn_app_job(app_, window_,
                  AnswerQuestion{answer->question_id, answer->allow, note == notes.end() ? "" : note->second.text},
                  ops_);
  } else if (const auto* client = std::get_if<McpClient>(click)) {
    add_client(*client);
  } else if (const auto* flip = std::get_if<SwitchClick>(click)) {
    const bool on = value == "on";
    AppJob job = AgentsSwitch{on};
    if (flip->which == SwitchClick::Which::agents_public) job = AgentsPublic{on};
    spawn_app_job(app_, window_, std::move(job), ops_);
  } else if (const auto* copy = std::get_if<CopyClick>(click)) {
    if (app_->hooks == nullptr) return true;
    if (copy->text.empty()) {
      app_->hooks->show_notice(window_, Notice{Notice::Kind::error, kMcpPathNotText});
      return true;
    }
    ports_.copy_text(copy->text);
    app_->hooks->show_notice(window_, Notice{Notice::Kind::success, copy->notice});
  }
  return true;
}

}  // namespace quelt::app
