#include "video/video_services.h"

#include <chrono>

#include "base/job_worker.h"
#include "base/thread_owner.h"

namespace quelt {

VideoServices::VideoServices() : threads_(std::make_shared<ThreadOwner>()) {}

VideoServices::~VideoServices() {
  // The threads post jobs; the jobs use the tables, which outlive both.
  (void)threads_->stop(std::chrono::hours(24 * 365));
  threads_.reset();
  std::unique_ptr<JobWorker> jobs;
  {
    std::lock_guard lock(jobs_mu_);
    jobs = std::move(jobs_);
    closed_ = true;  // what these jobs queue in turn is dropped
  }
  jobs.reset();
}

void VideoServices::publish(std::shared_ptr<VideoHost> host) {
  std::lock_guard lock(host_mu_);
  host_ = std::move(host);
}

std::shared_ptr<VideoHost> VideoServices::host() const {
  std::lock_guard lock(host_mu_);
  return host_;
}

void VideoServices::submit(std::function<void(VideoHost&)> job) {
  auto host = this->host();
  if (!host) return;
  submit_plain([host = std::move(host), job = std::move(job)] { job(*host); });
}

void VideoServices::submit_plain(std::function<void()> job) {
  JobWorker* jobs = nullptr;
  {
    // Made on the first job: services that never decide anything start no thread.
    std::lock_guard lock(jobs_mu_);
    if (closed_) return;
    if (!jobs_) jobs_ = std::make_unique<JobWorker>("quelt-video");
    jobs = jobs_.get();
  }
  jobs->post(std::move(job));
}

std::shared_ptr<VideoServices> video_services_make() { return std::make_shared<VideoServices>(); }

ThreadOwner& VideoServices::threads() { return *threads_; }

void VideoServices::stop_with(ThreadOwner& owner) { owner.adopt(threads_); }

}  // namespace quelt
