// The worker queue with a stand-in main loop: posted work runs only when the test runs it, on the
// test's thread. Jobs that must still be running when the test acts wait at a gate.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bridge/worker_queue.h"
#include "worker_queue_test_support.h"

namespace quillon::bridge {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::MainLoop;

// The answers, in the order they reached the main loop, as "<ok|failed> <json>" texts.
struct Answers {
  std::vector<std::string> texts;
  std::thread::id thread;

  Reply reply() {
    return [this](Answer answer) {
      texts.push_back((answer.ok ? "ok " : "failed ") + answer.json);
      thread = std::this_thread::get_id();
    };
  }
};

WorkerQueue::Job job(std::optional<std::uint64_t> id, WorkerQueue::Work work, Reply reply) {
  return {id, std::move(work), failure("Cancelled"), std::move(reply)};
}

WorkerQueue::Work answering(std::string text) {
  return [text](std::stop_token) { return success(text); };
}

WorkerQueue::Work waiting_at(Gate& gate, std::string text) {
  return [&gate, text](std::stop_token stop) {
    gate.wait(stop);
    return success(text);
  };
}

TEST(WorkerQueue, RunsJobsOneAfterAnotherOffTheCallersThreadAndAnswersOnTheMainLoop) {
  MainLoop loop;
  Answers answers;
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false;
  std::vector<std::thread::id> workers(3);
  {
    WorkerQueue queue("test-worker", loop.post());
    for (int i = 0; i < 3; ++i) {
      queue.submit(job(
          std::nullopt,
          [&, i](std::stop_token) {
            if (++running > 1) overlapped = true;
            workers[i] = std::this_thread::get_id();
            std::this_thread::sleep_for(5ms);
            --running;
            return success(std::to_string(i));
          },
          answers.reply()));
    }
    // Nothing answers before the main loop runs.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(answers.texts.empty());
    ASSERT_TRUE(loop.run_until([&] { return answers.texts.size() == 3; }));
  }
  EXPECT_EQ(answers.texts, (std::vector<std::string>{"ok \"0\"", "ok \"1\"", "ok \"2\""}));
  EXPECT_EQ(answers.thread, std::this_thread::get_id());
  EXPECT_FALSE(overlapped);
  for (const auto& worker : workers) EXPECT_NE(worker, std::this_thread::get_id());
}

// A search the user replaced must end, and another caller's must not: cancelling by id touches
// only that id, whether its job waits or runs.
TEST(WorkerQueue, CancelEndsOnlyTheJobWithThatId) {
  MainLoop loop;
  Gate first_gate;
  Gate second_gate;
  Answers first;
  Answers second;
  Answers third;
  bool third_ran = false;
  WorkerQueue queue("test-worker", loop.post());
  queue.submit(job(1, waiting_at(first_gate, "first"), first.reply()));
  queue.submit(job(2, waiting_at(second_gate, "second"), second.reply()));
  queue.submit(job(
      3,
      [&](std::stop_token) {
        third_ran = true;
        return success("third");
      },
      third.reply()));
  first_gate.wait_until_entered();

  // A waiting job answers at once, while the one before it still runs, and never runs.
  EXPECT_TRUE(queue.cancel(3));
  ASSERT_TRUE(loop.run_until([&] { return !third.texts.empty(); }));
  EXPECT_EQ(third.texts, std::vector<std::string>{"failed \"Cancelled\""});
  EXPECT_TRUE(first.texts.empty());

  // A running job is asked to stop and answers as cancelled.
  EXPECT_TRUE(queue.cancel(1));
  ASSERT_TRUE(loop.run_until([&] { return !first.texts.empty(); }));
  EXPECT_EQ(first.texts, std::vector<std::string>{"failed \"Cancelled\""});

  // The other caller's job was left alone and answers with its own result.
  second_gate.open();
  ASSERT_TRUE(loop.run_until([&] { return !second.texts.empty(); }));
  EXPECT_EQ(second.texts, std::vector<std::string>{"ok \"second\""});
  EXPECT_FALSE(third_ran);
  EXPECT_FALSE(queue.cancel(2)) << "an answered job is no longer there to cancel";
  EXPECT_FALSE(queue.cancel(99));
}

// The running job's work returned a result, but its caller had given up on it already.
TEST(WorkerQueue, AJobCancelledWhileItRunsAnswersAsCancelledWhateverItsWorkReturns) {
  MainLoop loop;
  Gate gate;
  Answers answers;
  std::atomic<bool> saw_stop = false;
  WorkerQueue queue("test-worker", loop.post());
  queue.submit(job(
      7,
      [&](std::stop_token stop) {
        saw_stop = !gate.wait(stop);
        return success("finished anyway");
      },
      answers.reply()));
  gate.wait_until_entered();
  queue.cancel(7);
  ASSERT_TRUE(loop.run_until([&] { return !answers.texts.empty(); }));
  EXPECT_TRUE(saw_stop);
  EXPECT_EQ(answers.texts, std::vector<std::string>{"failed \"Cancelled\""});
}

TEST(WorkerQueue, AnIdInUseIsRefusedUntilItsJobHasAnswered) {
  MainLoop loop;
  Gate gate;
  Answers first;
  Answers duplicate;
  Answers later;
  WorkerQueue queue("test-worker", loop.post());
  queue.submit(job(5, waiting_at(gate, "first"), first.reply()));
  queue.submit(job(5, answering("duplicate"), duplicate.reply()));
  ASSERT_TRUE(loop.run_until([&] { return !duplicate.texts.empty(); }));
  EXPECT_EQ(duplicate.texts, std::vector<std::string>{"failed \"id 5 is already in use\""});

  gate.open();
  ASSERT_TRUE(loop.run_until([&] { return !first.texts.empty(); }));
  EXPECT_EQ(first.texts, std::vector<std::string>{"ok \"first\""});
  queue.submit(job(5, answering("later"), later.reply()));
  ASSERT_TRUE(loop.run_until([&] { return !later.texts.empty(); }));
  EXPECT_EQ(later.texts, std::vector<std::string>{"ok \"later\""});
}

// Closing the window: every job answers as cancelled, and the queue waits for the running one.
TEST(WorkerQueue, CancelAllAndTheDestructorEndEveryJob) {
  MainLoop loop;
  Answers answers;
  {
    // The gates outlive the queue, whose destructor waits for the job at the second.
    Gate gate;
    Gate second_gate;
    WorkerQueue queue("test-worker", loop.post());
    queue.submit(job(1, waiting_at(gate, "running"), answers.reply()));
    queue.submit(job(std::nullopt, answering("waiting"), answers.reply()));
    gate.wait_until_entered();
    queue.cancel_all();
    ASSERT_TRUE(loop.run_until([&] { return answers.texts.size() == 2; }));
    EXPECT_EQ(answers.texts, std::vector<std::string>(2, "failed \"Cancelled\""));

    // The queue takes new jobs after cancel_all; the destructor ends them too.
    queue.submit(job(2, waiting_at(second_gate, "running"), answers.reply()));
    queue.submit(job(3, answering("waiting"), answers.reply()));
    second_gate.wait_until_entered();
  }
  loop.run_posted();
  EXPECT_EQ(answers.texts, std::vector<std::string>(4, "failed \"Cancelled\""));
}

// The page's reply holds the web view's objects, which only the main loop's thread may let go of.
TEST(WorkerQueue, RepliesAreCalledAndDroppedOnlyOnTheMainLoopsThread) {
  struct Holder {
    explicit Holder(std::vector<std::thread::id>* dropped_on) : dropped_on(dropped_on) {}
    ~Holder() { dropped_on->push_back(std::this_thread::get_id()); }
    std::vector<std::thread::id>* dropped_on;
  };
  MainLoop loop;
  std::vector<std::thread::id> dropped_on;
  int answered = 0;
  {
    Gate gate;
    WorkerQueue queue("test-worker", loop.post());
    for (std::uint64_t id = 1; id <= 3; ++id) {
      auto holder = std::make_shared<Holder>(&dropped_on);
      queue.submit(job(id, id == 1 ? waiting_at(gate, "one") : answering("other"),
                       [holder, &answered](Answer) { ++answered; }));
    }
    gate.wait_until_entered();
    queue.cancel(2);
    gate.open();
    ASSERT_TRUE(loop.run_until([&] { return answered == 3; }));
  }
  loop.run_posted();
  ASSERT_EQ(dropped_on.size(), 3u);
  for (const auto& thread : dropped_on) EXPECT_EQ(thread, std::this_thread::get_id());
}

#ifdef __linux__
// A background queue's thread gives way to the window's; a normal one keeps the priority of the
// thread that started it, and neither changes the caller's.
TEST(WorkerQueue, ABackgroundQueuesThreadAloneRunsAtTheLowestPriority) {
  const auto nice_of_this_thread = [] {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  };
  const int callers = nice_of_this_thread();
  const struct {
    WorkerQueue::Priority priority;
    int nice;
  } cases[] = {
      {WorkerQueue::Priority::kNormal, callers},
      {WorkerQueue::Priority::kBackground, 19},
  };
  for (const auto& c : cases) {
    MainLoop loop;
    Answers answers;
    std::atomic<int> worker_nice = -100;
    {
      WorkerQueue queue("test-worker", loop.post(), c.priority);
      for (int i = 0; i < 2; ++i) {
        queue.submit(job(
            std::nullopt,
            [&](std::stop_token) {
              worker_nice = nice_of_this_thread();
              return success(nullptr);
            },
            answers.reply()));
      }
      ASSERT_TRUE(loop.run_until([&] { return answers.texts.size() == 2; }));
    }
    EXPECT_EQ(worker_nice, c.nice) << "priority " << static_cast<int>(c.priority);
    EXPECT_EQ(nice_of_this_thread(), callers);
  }
}
#endif

}  // namespace
}  // namespace quillon::bridge
