// The root view's part of the agents page: the MCP client check and add
// task, and the clicks of the rows it draws.
#include <memory>

#include "app/root_view.h"

namespace quelt::app {

AgentRows QueltApp::agent_rows(const HostSnapshot& snapshot) const {
  AgentRows rows;
  AgentActions drawn;
  render_agent_question(
      snapshot.questions, [this](uint64_t id) -> const TextInput& { return question_note(id); }, rows.questions, drawn);
  render_mcp_clients(mcp_clients_, rows.clients, drawn);
  render_agent_grants(snapshot.agent_grants, snapshot.now, rows.grants, drawn);
  agents_drawn_ = std::move(drawn);
  return rows;
}

void QueltApp::check_clients() {
  if (!hooks_.check_clients) return;
  auto alive = life_.watch();
  // The UI's own queue never holds the UI executor: a task left unrun would
  // keep it alive.
  app_->ui->post([this, alive, check = hooks_.check_clients] {
    if (!alive.lock()) return;
    work_then(app_->ui, *app_->background, life_, check, [this](std::vector<McpClientStatus> found) {
      mcp_clients_ = std::move(found);
      redraw();
    });
  });
}

void QueltApp::add_client(McpClient client) {
  if (!hooks_.add_client) return;
  auto alive = life_.watch();
  std::weak_ptr<AppContext> weak = app_;
  app_->ui->post([this, alive, weak, client, add = hooks_.add_client] {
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

void QueltApp::agents_page_drawn(AgentActions controls) const { agents_drawn_.merge(std::move(controls)); }

bool QueltApp::click(std::string_view id, std::string_view value) {
  if (machines_click(id)) return true;
  if (page_ != kAgentsPage || showing_screen() || setup_) return false;
  const AgentClick* click = agents_drawn_.find(id);
  if (click == nullptr) return false;
  if (const auto* job = std::get_if<AppJob>(click)) {
    if (const auto* flip = std::get_if<SettingSwitch>(job)) {
      // A switch's new state as clicked: a second click before a redraw undoes the first.
      spawn_app_job(app_, window_, SettingSwitch{flip->key, value == "on"}, ops_);
      return true;
    }
    spawn_app_job(app_, window_, *job, ops_);
  } else if (const auto* answer = std::get_if<AnswerClick>(click)) {
    auto note = notes_.find(answer->question_id);
    spawn_app_job(app_, window_,
                  AnswerQuestion{answer->question_id, answer->allow, note == notes_.end() ? "" : note->second.text},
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
    if (hooks_.copy_text) hooks_.copy_text(copy->text);
    app_->hooks->show_notice(window_, Notice{Notice::Kind::success, copy->notice});
  }
  return true;
}

}  // namespace quelt::app
