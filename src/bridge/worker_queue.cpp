#include "bridge/worker_queue.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace quillon::bridge {

struct WorkerQueue::Entry {
  Job job;
  std::stop_source stop;
};

WorkerQueue::WorkerQueue(std::string name, Post post, Priority priority)
    : name_(std::move(name)), post_(std::move(post)), priority_(priority) {}

WorkerQueue::~WorkerQueue() {
  cancel_all();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// The reply holds the page's side of the request, which only the main loop's thread may touch:
// it travels inside the posted work and is never called, copied or dropped on the worker.
void WorkerQueue::answer(Reply reply, Answer answer) {
  post_([reply = std::move(reply), answer = std::move(answer)]() mutable {
    reply(std::move(answer));
  });
}

void WorkerQueue::submit(Job job) {
  std::unique_lock lock(mutex_);
  if (job.id) {
    const auto same_id = [&](const std::unique_ptr<Entry>& entry) {
      return entry && entry->job.id == job.id;
    };
    if (same_id(running_) || std::any_of(waiting_.begin(), waiting_.end(), same_id)) {
      lock.unlock();
      answer(std::move(job.reply), failure("id " + std::to_string(*job.id) + " is already in use"));
      return;
    }
  }
  waiting_.push_back(std::make_unique<Entry>(Entry{std::move(job), {}}));
  if (!worker_.joinable()) worker_ = std::thread([this] { run_jobs(); });
  lock.unlock();
  wake_.notify_one();
}

bool WorkerQueue::cancel(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  if (running_ && running_->job.id == id) {
    running_->stop.request_stop();
    return true;
  }
  const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                  [&](const auto& entry) { return entry->job.id == id; });
  if (found == waiting_.end()) return false;
  std::unique_ptr<Entry> cancelled = std::move(*found);
  waiting_.erase(found);
  lock.unlock();
  answer(std::move(cancelled->job.reply), std::move(cancelled->job.if_cancelled));
  return true;
}

void WorkerQueue::cancel_all() {
  std::unique_lock lock(mutex_);
  if (running_) running_->stop.request_stop();
  std::deque<std::unique_ptr<Entry>> cancelled = std::move(waiting_);
  waiting_.clear();
  lock.unlock();
  for (auto& entry : cancelled) {
    answer(std::move(entry->job.reply), std::move(entry->job.if_cancelled));
  }
}

namespace {

void lower_this_threads_priority() {
#ifdef __linux__
  // Linux keeps a nice value per thread, and PRIO_PROCESS with a thread's id sets that thread's
  // alone; the window's threads keep theirs. Raising one's own nice needs no privilege; should it
  // fail all the same, the work runs as before, only at the window's priority.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
#endif
}

}  // namespace

void WorkerQueue::run_jobs() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  if (priority_ == Priority::kBackground) lower_this_threads_priority();
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    running_ = std::move(waiting_.front());
    waiting_.pop_front();
    Work work = std::exchange(running_->job.work, nullptr);
    const std::stop_token stop = running_->stop.get_token();
    lock.unlock();
    Answer result = work(stop);
    // What the work holds (its arguments, say) goes here, off the main loop's thread.
    work = nullptr;
    lock.lock();
    std::unique_ptr<Entry> done = std::move(running_);
    lock.unlock();
    if (done->stop.stop_requested()) result = std::move(done->job.if_cancelled);
    answer(std::exchange(done->job.reply, nullptr), std::move(result));
    done.reset();
    lock.lock();
  }
}

}  // namespace quillon::bridge
