#include "app/home_site.h"

#include <cstdlib>
#include <utility>

#include "agents/funnel.h"
#include "app/guest_links.h"
#include "app/host_actions_launch.h"
#include "app/settings_page.h"
#include "app/setup_tasks.h"
#include "app/store.h"
#include "base/clock.h"
#include "service/service_url.h"
#include "state/once_values.h"

namespace quelt::app {

namespace {

// A pass made or gone since shows within this.
constexpr std::chrono::seconds kPassLookupEvery{10};

// The account service's host name by the rule of `service_base_url`, over
// the snapshot's settings: drawing reads no file.
std::string service_site_of(const HostSnapshot& s) {
  const std::string base =
      std::getenv("QUELT_BASE") != nullptr || !s.settings.relay ? update_base_url() : *s.settings.relay;
  return url_host(base).value_or(base);
}

// A disabled control takes no click: a managed policy or a link being made
// holds it, whatever reaches the page.
void collect_ids(const std::vector<Control>& controls, std::set<std::string, std::less<>>& out) {
  for (const auto& c : controls) {
    if (!c.enabled) continue;
    if (!c.id.empty()) out.insert(c.id);
    collect_ids(c.children, out);
  }
}

}  // namespace

Result<MadeLink> device_link_job() {
  return link_create_from_app(LinkRequest{kDeviceLinkSecs, true, Scope{}}, unix_time_s());
}

HomeSite::HomeSite(QueltApp& root, std::shared_ptr<Store> store, std::shared_ptr<AppContext> app, WindowId window,
                   std::shared_ptr<const JobOps> ops, WindowPorts& ports, const SiteWork& work)
    : root_(root),
      store_(std::move(store)),
      app_(std::move(app)),
      window_(window),
      ops_(std::move(ops)),
      ports_(ports),
      work_(work) {
  // Worked out here, once: drawing never reads a file. The computer's name
  // comes from a program, which may wait on the system's bus: the page never
  // waits for it, and shows it once it answers.
  std::optional<std::string> known = work_.machine_line ? work_.machine_line() : home_machine_line_if_known();
  machine_line_ = known ? std::move(*known) : home_machine_line_unnamed();
  if (!known) {
    auto wait = work_.machine_line_wait ? work_.machine_line_wait : [] { return home_machine_line(); };
    work_then(app_->ui, *app_->background, life_, std::move(wait), [this](std::string line) {
      if (line == machine_line_) return;
      machine_line_ = std::move(line);
      ports_.redraw();
    });
  }
  root_.set_page_builder(kHomePage, [this](const QueltApp&, const HostSnapshot& snapshot) {
    HomeView v = home_view_of(*store_);
    v.machine_line = machine_line_;
    v.service_site = service_site_of(snapshot);
    auto alive = life_.watch();
    QueltApp* root = &root_;
    ComputerRowOps ops = computer_row_ops_default(
        [root, alive](viewer::Target target) {
          if (alive.lock()) root->open_screen(std::move(target));
        },
        store_);
    if (work_.adjust_ops) work_.adjust_ops(ops);
    look_up_passes(ops.has_pass);
    ops.has_pass = [this](const std::string& url) {
      auto found = passes_.find(url);
      return found != passes_.end() && found->second.has;
    };
    HomeDrawn next;
    Page page = home_page(v, snapshot, *link_, ops, next);
    drawn_ = std::move(next);
    ids_.clear();
    for (const auto& section : page.sections) {
      for (const auto& row : section.rows) collect_ids(row.controls, ids_);
    }
    shown_ = true;
    return page;
  });
}

HomeSite::~HomeSite() { life_.end(); }

void HomeSite::look_up_passes(const std::function<bool(const std::string&)>& has_pass) {
  if (!has_pass) return;
  const Clock::time_point now = app_->ui->now();
  for (const auto& computer : store_->nearby()) {
    PassLookup& entry = passes_[computer.url];
    if (entry.running || (entry.looked && now - entry.at < kPassLookupEvery)) continue;
    entry.running = true;
    entry.looked = true;
    entry.at = now;
    work_then(
        app_->ui, *app_->background, life_, [has_pass, url = computer.url] { return has_pass(url); },
        [this, url = computer.url](bool has) {
          PassLookup& done = passes_[url];
          const bool changed = done.has != has;
          done.has = has;
          done.running = false;
          if (changed) ports_.redraw();
        });
  }
}

void HomeSite::notice(std::string text) {
  if (app_->hooks != nullptr) app_->hooks->show_notice(window_, Notice{Notice::Kind::success, std::move(text)});
}

void HomeSite::device_link_make() {
  if (link_->making) return;
  link_->making = true;
  ports_.redraw();
  std::weak_ptr<DeviceLinkState> weak = link_;
  LinkTask task;
  task.make = work_.make_device_link ? work_.make_device_link : device_link_job;
  task.clear_in_progress = [weak] {
    if (auto l = weak.lock()) l->making = false;
  };
  task.show = [weak](MadeLink made) {
    if (auto l = weak.lock()) l->link = std::move(made);
  };
  task.redraw = [ports = &ports_] { ports->redraw(); };
  spawn_link_task(app_, window_, std::move(task));
}

bool HomeSite::click(std::string_view id, std::string_view value) {
  // Another page drawn since holds its own controls.
  if (root_.page() != kHomePage || root_.showing_screen() || root_.setup() || !shown_) return false;
  if (!ids_.contains(id)) return false;
  if (const HomeClick* found = drawn_.clicks.find(id)) {
    // A copy: what runs may redraw and replace the drawn table.
    act(HomeClick(*found), value);
    return true;
  }
  // Copies: what runs may redraw and replace the drawn buttons.
  const ItemActions items = drawn_.items;
  if (items.click(id, app_, window_, ops_)) return true;
  const TailnetActions nearby = drawn_.nearby;
  return nearby.click(id);
}

void HomeSite::act(const HomeClick& click, std::string_view value) {
  auto open_outside = [&](std::string address) {
    spawn_background_job(app_, window_, [ops = ops_, address = std::move(address)]() -> JobResult {
      ops->shell_open(address);
      return std::string();
    });
  };
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, AppJob>) {
          spawn_app_job(app_, window_, c, ops_);
        } else if constexpr (std::is_same_v<T, CopyTextClick>) {
          ports_.copy_text(c.text);
          notice(c.notice);
        } else if constexpr (std::is_same_v<T, OpenOutsideClick>) {
          open_outside(c.address);
        } else if constexpr (std::is_same_v<T, DeviceLinkClick>) {
          device_link_make();
        } else if constexpr (std::is_same_v<T, DeviceLinkDoneClick>) {
          link_->link.reset();
          ports_.redraw();
        } else if constexpr (std::is_same_v<T, TurnOnClick>) {
          if (c.launcher_installed) {
            spawn_app_job(app_, window_, RestartHost{}, ops_);
            return;
          }
          auto start = work_.start_host ? work_.start_host
                                        : [] { return setup_start_background_host(background_host_ops_default()); };
          spawn_background_job(app_, window_, [start]() -> JobResult {
            if (auto started = start(); !started) return started.error();
            return std::string();
          });
        } else if constexpr (std::is_same_v<T, TailscaleOpenClick>) {
          // `tailscale up` waits for the sign-in: a job, never the UI thread.
          spawn_background_job(app_, window_, [ops = ops_]() -> JobResult { return ops->tailscale_launch(); });
        } else if constexpr (std::is_same_v<T, PageClick>) {
          root_.select_page(c.page);
        } else {
          spawn_app_job(app_, window_, PrivacyScreen{value == "on"}, ops_);
        }
      },
      click);
}

}  // namespace quelt::app
