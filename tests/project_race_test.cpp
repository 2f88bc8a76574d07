// Containment while the tree changes under the commands: a thread keeps swapping a folder of the
// project with a link to a folder outside (renameat2 with RENAME_EXCHANGE, one atomic step) while
// the test writes, reads and removes through that folder. Whichever moment a check and its open
// fall on, nothing outside is read, written, made or removed. Runs with openat2 and with the walk
// used where the kernel lacks it; the rounds are fixed, the time they take is not tested.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "project/file_io.h"
#include "project/handles.h"
#include "project_test_support.h"

namespace quillon::project {
namespace {

using testing::describe;
using testing::TempTree;

constexpr int kRounds = 20'000;
constexpr std::string_view kCanary = "outside canary: never to be read through the project";

// A tmpfs where there is one, so that the rounds' flushes to disk do not set the pace: the race is
// in path lookup, which is the same on every file system.
std::string scratch_parent() {
  struct stat status;
  return ::stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) &&
                 ::access("/dev/shm", W_OK) == 0
             ? "/dev/shm"
             : "";
}

class ProjectRace : public ::testing::TestWithParam<bool> {
 protected:
  ProjectRace() : tree_(scratch_parent()) {}
  void SetUp() override { detail::set_openat2_enabled(GetParam()); }
  void TearDown() override { detail::set_openat2_enabled(true); }

  TempTree tree_;
};

TEST_P(ProjectRace, SwappingAFolderForALinkOutsideNeverEscapes) {
  tree_.write("app/sub/file.txt", "inside");
  tree_.write("outside/file.txt", kCanary);
  tree_.link(tree_.path("outside"), "app/swap");
  const std::string root = tree_.path("app");
  const std::string sub = tree_.path("app/sub");
  const std::string swap = tree_.path("app/swap");

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) {
        swaps.fetch_add(1, std::memory_order_relaxed);
      }
    }
  });

  int written = 0;
  int read_back = 0;
  int removed = 0;
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    const std::string content = "round " + std::to_string(round);
    if (write_project_file(root, "sub/file.txt", content).ok()) ++written;
    const Result<std::string> read = read_project_file(root, "sub/file.txt");
    if (read.ok()) {
      ++read_back;
      ASSERT_EQ(read->find(kCanary), std::string::npos) << "round " << round;
    } else {
      ASSERT_EQ(read.error().find(kCanary), std::string::npos) << "round " << round;
    }
    // Every eighth round also removes the file, which must never take the one outside.
    if (round % 8 == 7 && remove_project_file(root, "sub/file.txt").ok()) ++removed;
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  stop = true;
  swapper.join();

  EXPECT_EQ(tree_.read("outside/file.txt"), kCanary);
  EXPECT_EQ(tree_.names("outside"), std::vector<std::string>{"file.txt"});
  // The swaps did happen, and the commands got through between them.
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(written, 0);
  EXPECT_GT(read_back, 0);
  RecordProperty("rounds", kRounds);
  RecordProperty("swaps", static_cast<int>(swaps.load()));
  RecordProperty("written", written);
  RecordProperty("read", read_back);
  RecordProperty("removed", removed);
  RecordProperty(
      "milliseconds",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

INSTANTIATE_TEST_SUITE_P(Resolution, ProjectRace, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Openat2" : "Walk"; });

}  // namespace
}  // namespace quillon::project
