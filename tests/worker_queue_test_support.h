// Shared by the tests of the worker queue and of the commands that run on it: a stand-in main loop
// whose posted work runs only when the test runs it, on the test's thread, and a gate that holds
// a job's work while the test acts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

#include "bridge/worker_queue.h"

namespace quillon::bridge::testing {

// What the main loop would run: work posted from any thread, run here when the test asks.
class MainLoop {
 public:
  WorkerQueue::Post post() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(work));
      more_.notify_all();
    };
  }

  // Runs posted work on this thread until `done` holds; false after 10 s without it.
  bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!more_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) return false;
      std::function<void()> work = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      work();
    }
    return true;
  }

  // Runs what has been posted so far.
  void run_posted() {
    for (;;) {
      std::unique_lock lock(mutex_);
      if (posted_.empty()) return;
      std::function<void()> work = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      work();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable more_;
  std::deque<std::function<void()>> posted_;
};

// Holds a job's work until it is opened or the job is asked to stop.
class Gate {
 public:
  // Whether it was opened (else the job was asked to stop).
  bool wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    return changed_.wait(lock, stop, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait_until_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool open_ = false;
  bool entered_ = false;
};

}  // namespace quillon::bridge::testing
