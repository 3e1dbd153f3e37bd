#include "base/job_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quelt {
namespace {

TEST(JobWorker, RunsJobsInOrderOnOneNamedThread) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::string name;
  JobWorker worker("quelt-jobtest");
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(worker.post([&, i] {
      char buf[16] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      std::lock_guard lock(m);
      order.push_back(i);
      threads.insert(std::this_thread::get_id());
      name = buf;
      cv.notify_all();
    }));
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return order.size() == 50; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  EXPECT_EQ(name, "quelt-jobtest");
}

TEST(JobWorker, EndingWaitsForThePostedJobs) {
  std::vector<int> done;
  {
    JobWorker worker("quelt-jobtest");
    for (int i = 0; i < 5; ++i) {
      worker.post([&done, i] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        done.push_back(i);
      });
    }
  }
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(JobWorker, ALimitedWorkerRefusesJobsBeyondTheLimitAndRunsTheRest) {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int started = 0, done = 0;
  {
    JobWorker worker("quelt-jobtest", 2, 3);
    auto job = [&] {
      std::unique_lock lock(m);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
      ++done;
    };
    ASSERT_TRUE(worker.post(job));
    ASSERT_TRUE(worker.post(job));
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return started == 2; }));
    }
    // Both threads busy: three may wait, the fourth is refused.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(worker.post(job));
    EXPECT_FALSE(worker.post(job));
    {
      std::lock_guard lock(m);
      open = true;
    }
    cv.notify_all();
  }
  EXPECT_EQ(done, 5);
}

TEST(JobWorker, StartsThreadsOnlyAsJobsNeedThem) {
  auto threads_named = [](const std::string& name) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      std::ifstream comm(task.path() / "comm");
      std::string line;
      std::getline(comm, line);
      n += line == name;
    }
    return n;
  };
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  {
    JobWorker worker("quelt-lazytest", 4);
    EXPECT_EQ(threads_named("quelt-lazytest"), 0u);
    // Twenty jobs held at once take the four threads and no more.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(worker.post([gate] { gate.wait(); }));
    // Each thread names itself once it runs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (threads_named("quelt-lazytest") < 4 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(threads_named("quelt-lazytest"), 4u);
    open.set_value();
  }
  EXPECT_EQ(threads_named("quelt-lazytest"), 0u);
}

TEST(JobWorker, AJobMayDropItsOwnWorker) {
  auto worker = std::make_shared<std::unique_ptr<JobWorker>>(std::make_unique<JobWorker>("quelt-jobtest"));
  std::promise<void> queued, after;
  auto ran = after.get_future();
  ASSERT_TRUE((*worker)->post([worker, go = queued.get_future().share()] {
    go.wait();
    worker->reset();
  }));
  // The job queued behind the one that drops the worker still runs.
  ASSERT_TRUE((*worker)->post([&after] { after.set_value(); }));
  queued.set_value();
  EXPECT_EQ(ran.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace
}  // namespace quelt
