// One worker thread for commands that can take long (a project search, say): they run off the
// window thread, one after another in the order given, and each answer reaches its reply on the
// main loop's thread through `post`, which the platform layer supplies. Nothing here needs a
// display.
//
// A queue for long work (Priority::kBackground) runs at the lowest priority on Linux: on a machine
// of few cores a search of a large project otherwise takes a core from the window while the person
// types, and the window answers each key later. Short work whose answer the window waits for stays
// at normal priority, where a busy machine cannot starve it.
//
// A job may carry an id by which it is cancelled. A job cancelled while it waits answers at once;
// one cancelled while it runs has its stop token set and answers once its work returns. Either way
// the answer is the job's own `if_cancelled`, whatever the work returned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "bridge/answer.h"
#include "bridge/command.h"

namespace quillon::bridge {

class WorkerQueue {
 public:
  // Queues work onto the thread that runs the main loop (platform::post_to_main in the app).
  using Post = std::function<void(std::function<void()>)>;
  // Runs on the worker; it should return soon once `stop` is requested.
  using Work = std::function<Answer(std::stop_token stop)>;

  struct Job {
    // Ids are the caller's to choose; a job without one is cancelled only with all the others.
    std::optional<std::uint64_t> id;
    Work work;
    Answer if_cancelled;
    // Called once, on the main loop's thread.
    Reply reply;
  };

  enum class Priority {
    kNormal,
    // The lowest the system has (nice 19 on Linux); elsewhere the same as kNormal.
    kBackground,
  };

  // `name` names the worker thread; it starts with the first job.
  WorkerQueue(std::string name, Post post, Priority priority = Priority::kNormal);
  // Cancels every job and waits for the one that runs.
  ~WorkerQueue();
  WorkerQueue(const WorkerQueue&) = delete;
  WorkerQueue& operator=(const WorkerQueue&) = delete;

  // Queues the job. While another job with the same id waits or runs, the job is not run and
  // answers "id <n> is already in use".
  void submit(Job job);
  // Cancels the job with this id; false when none waits or runs.
  bool cancel(std::uint64_t id);
  // Cancels every job that waits or runs: whoever asked for them is gone.
  void cancel_all();

 private:
  struct Entry;
  void run_jobs();
  void answer(Reply reply, Answer answer);

  const std::string name_;
  const Post post_;
  const Priority priority_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Entry>> waiting_;
  std::unique_ptr<Entry> running_;
  bool closing_ = false;
  std::thread worker_;
};

}  // namespace quillon::bridge
