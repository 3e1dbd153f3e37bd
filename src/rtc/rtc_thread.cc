#include "rtc/rtc_thread.h"

#include <glib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/process_thread.h"

namespace quelt::rtc {

namespace {

struct RtcThread {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread::id id;
  RtcThread() {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    // The one WebRTC thread: peers are closed on it until the process ends.
    thread_for_process_life("quelt-rtc", [&] {
      g_main_context_push_thread_default(context);
      {
        std::lock_guard lock(mu);
        id = std::this_thread::get_id();
        started = true;
      }
      cv.notify_all();
      g_main_loop_run(loop);
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started; });
  }
};

RtcThread& thread() {
  // Never destroyed: peers may still be closing when the process exits.
  static RtcThread* t = new RtcThread();
  return *t;
}

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_function(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

_GMainContext* rtc_context() { return thread().context; }

void rtc_post(std::function<void()> fn) {
  GSource* s = g_idle_source_new();
  g_source_set_priority(s, G_PRIORITY_DEFAULT);
  g_source_set_callback(s, run_once, new std::function<void()>(std::move(fn)), delete_function);
  g_source_attach(s, thread().context);
  g_source_unref(s);
}

bool rtc_on_thread() { return std::this_thread::get_id() == thread().id; }

struct RtcTimer::Call {
  std::function<bool()> fn;
  static gboolean run(gpointer data) { return static_cast<Call*>(data)->fn() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }
  static void drop(gpointer data) { delete static_cast<Call*>(data); }
};

void RtcTimer::start(std::chrono::milliseconds period, std::function<bool()> fn) {
  stop();
  source_ = g_timeout_source_new(guint(std::max<int64_t>(0, period.count())));
  // The source ends itself when fn says so; the timer then only drops its reference.
  g_source_set_callback(source_, Call::run, new Call{std::move(fn)}, Call::drop);
  g_source_attach(source_, thread().context);
}

void RtcTimer::once(std::chrono::milliseconds delay, std::function<void()> fn) {
  start(delay, [fn = std::move(fn)] {
    fn();
    return false;
  });
}

void RtcTimer::stop() {
  if (!source_) return;
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

}  // namespace quelt::rtc
