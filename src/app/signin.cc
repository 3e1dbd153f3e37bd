#include "app/signin.h"

#include "app/store.h"

namespace quelt::app {
namespace {

using Weak = std::weak_ptr<Store>;
using Computers = std::optional<std::vector<AccountComputer>>;

struct Attempt {
  Weak store;
  std::weak_ptr<AppContext> app;
  WindowId window = 0;
  uint64_t number = 0;
  // No executor here: the UI executor's queue holds the attempt.
  std::shared_ptr<const StoreSources> sources;
  std::optional<AppLogin> login;
};
using AttemptPtr = std::shared_ptr<Attempt>;

// The end of the task. The Store's attempt is cleared even when the window
// is gone, or every page would show a sign-in under way until the app quit;
// only the showing needs the window.
void finish(const AttemptPtr& a, const Result<Computers>& outcome) {
  auto store = a->store.lock();
  if (!store) return;
  const bool changed = store->sign_in_finish_step(a->number, outcome ? *outcome : Computers());
  if (!changed) return;
  auto app = a->app.lock();
  if (!app || app->hooks == nullptr || app->hooks->quitting() || !app->hooks->window_open(a->window)) return;
  if (!outcome) {
    notify_result(*app->hooks, a->window, JobResult(outcome.error()));
  } else if (*outcome) {
    notify_result(*app->hooks, a->window, JobResult(signed_in_text((*outcome)->size())));
  }
}

// `work` on the background, then `then` on the UI executor; nothing while
// the Store is gone.
template <class Work, class Then>
void off_ui(const AttemptPtr& a, Work work, Then then) {
  auto store = a->store.lock();
  if (!store) return;
  work_then(store->ui(), *store->background(), a->store, std::move(work),
            [a, then = std::move(then)](Store&, const auto& value) { then(a, value); });
}

void poll(const AttemptPtr& a);

void poll_later(const AttemptPtr& a) {
  if (auto store = a->store.lock()) store->ui()->post_after(kSignInPollPeriod, [a] { poll(a); });
}

void fetch_computers(const AttemptPtr& a) {
  off_ui(
      a, [s = a->sources] { return s->account_computers(); },
      [](const AttemptPtr& a, const Result<AccountList>& list) {
        if (!list) return finish(a, list.error());
        finish(a, Computers(*list));
      });
}

void poll(const AttemptPtr& a) {
  const auto store = a->store.lock();
  if (!store) return;
  // A newer attempt or a sign-out took over: end without a word.
  if (store->sign_in_attempt() != a->number) return;
  off_ui(
      a, [s = a->sources, login = *a->login] { return s->sign_in_finish(login); },
      [](const AttemptPtr& a, const Result<bool>& done) {
        if (!done) return finish(a, done.error());
        if (!*done) return poll_later(a);
        fetch_computers(a);
      });
}

}  // namespace

std::string signed_in_text(size_t computers) {
  const std::string count = computers == 1 ? "1 computer" : std::to_string(computers) + " computers";
  return "Signed in. " + count + " on your account.";
}

void account_sign_in_begin(Store& store, const std::shared_ptr<AppContext>& app, WindowId window) {
  auto a = std::make_shared<Attempt>();
  a->store = store.weak_from_this();
  a->app = app;
  a->window = window;
  a->number = store.sign_in_start();
  a->sources = store.sources();
  off_ui(
      a, [s = a->sources] { return s->login_start(); },
      [](const AttemptPtr& a, const Result<AppLogin>& login) {
        if (!login) return finish(a, login.error());
        a->login = *login;
        // The browser's answer doesn't matter: the person may open the
        // link by hand.
        if (auto store = a->store.lock()) {
          store->background()->run([s = a->sources, url = login->url] { (void)s->shell_open(url); });
        }
        poll_later(a);
      });
}

void account_sign_out(Store& store, const std::shared_ptr<AppContext>& app, WindowId window) {
  store.sign_out_step();
  spawn_background_job(app, window, [sources = store.sources()]() -> JobResult {
    sources->sign_out();
    return std::string(kSignedOutText);
  });
}

}  // namespace quelt::app
