// post_to_main with a plain GMainLoop standing in for GTK's: work from other threads must wait
// for the loop and run on the loop's thread, whether it was posted before or while it runs.
#include "platform/main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace quillon::platform {
namespace {

struct Ran {
  int order;
  std::thread::id thread;
  bool loop_running;
};

TEST(PostToMain, WorkFromAnotherThreadRunsOnTheLoopThreadOnlyOnceTheLoopRuns) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::mutex mutex;
  std::vector<Ran> ran;
  auto record = [&](int order) {
    return [&, order] {
      std::lock_guard lock(mutex);
      ran.push_back({order, std::this_thread::get_id(), g_main_loop_is_running(loop) != FALSE});
    };
  };

  // Before the loop: nobody owns the default context, which is exactly when invoking (instead
  // of queueing) would run the work on the poster's own thread.
  std::thread early([&] {
    for (int order = 0; order < 3; ++order) post_to_main(record(order));
  });
  early.join();
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ran.empty()) << "work ran before the loop started";
  }

  // While the loop runs: a thread posts more and then the work that ends the loop.
  std::atomic<bool> started = false;
  std::thread late;
  post_to_main([&] {
    started = true;
    late = std::thread([&] {
      for (int order = 3; order < 6; ++order) post_to_main(record(order));
      post_to_main([loop] { g_main_loop_quit(loop); });
    });
  });
  g_main_loop_run(loop);
  late.join();
  g_main_loop_unref(loop);

  ASSERT_TRUE(started);
  ASSERT_EQ(ran.size(), 6u);
  for (std::size_t i = 0; i < ran.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ran[i].order, static_cast<int>(i));
    EXPECT_EQ(ran[i].thread, std::this_thread::get_id());
    EXPECT_TRUE(ran[i].loop_running);
  }
}

}  // namespace
}  // namespace quillon::platform
