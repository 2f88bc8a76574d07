// Times list_project_files at depth 5 against GNU find with the same pruning, piped to a
// byte-order sort, on the benchmarks' project of about 105,000 listed files in 11,000 folders
// (bench_tree.h).
//
//   list_files_bench [tree-folder] [rounds] [--ours]
//
// With a tree folder the tree is built there once and reused by later runs; without one it is
// built in a temporary folder and removed at the end. Rounds alternate the two (which one goes
// first alternates too) so both see the same state of the page cache. With --ours only
// list_project_files is run and timed: the yardstick that bench/app times the bridge against,
// between its own rounds.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_tree.h"
#include "project/listing.h"

namespace {

using quillon::bench::kTreeDepth;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "list_files_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::vector<std::string> run_ours(const std::string& root) {
  auto listing = quillon::project::list_project_files(root, kTreeDepth);
  if (!listing.ok()) {
    std::fprintf(stderr, "list_project_files: %s\n", listing.error().c_str());
    std::exit(2);
  }
  return std::move(listing.value());
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// find's depth counts the file itself: a file under a folder of depth 5 has depth 6.
std::vector<std::string> run_find(const std::string& root) {
  const std::string command =
      "find -L " + shell_quote(root) +
      " -mindepth 1 -maxdepth 6 \\( -name '.*' -o -name node_modules -o -name target"
      " -o -name dist \\) -prune -o -type f -print | LC_ALL=C sort";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) die("popen");
  std::string output;
  char buffer[1 << 16];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  if (::pclose(pipe) != 0) {
    std::fprintf(stderr, "find | sort failed\n");
    std::exit(2);
  }
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = output.find('\n', start);
    paths.emplace_back(output, start, end - start);
    start = end + 1;
  }
  return paths;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  bool temporary = false;
  if (argc > 1) {
    root = std::filesystem::absolute(argv[1]).string();
  } else {
    root = quillon::bench::temporary_tree_folder();
    temporary = true;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const bool ours_only = argc > 3 && std::string(argv[3]) == "--ours";
  const auto remove_temporary = [&] {
    if (!temporary) return;
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(root).parent_path(), ignored);
  };

  std::printf("%s\n", quillon::bench::ensure_tree(root).c_str());

  if (ours_only) {
    // One untimed run warms the page cache and this process's heap, as a running app's are.
    run_ours(root);
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      const std::size_t count = run_ours(root).size();
      times.push_back(milliseconds_since(start));
      std::printf("round %d: list_project_files %.1f ms, %zu paths\n", round + 1, times.back(),
                  count);
    }
    std::printf("median of %d rounds: list_project_files %.1f ms\n", rounds, median(times));
    remove_temporary();
    return 0;
  }

  // One untimed run each to warm the page cache and check that both see the same files.
  const std::vector<std::string> ours = run_ours(root);
  std::vector<std::string> theirs = run_find(root);
  for (std::string& path : theirs) path.erase(0, root.size() + 1);
  std::printf("paths: list_project_files %zu, find %zu\n", ours.size(), theirs.size());
  if (ours != theirs) {
    std::fprintf(stderr, "list_files_bench: the two listings differ\n");
    return 1;
  }

  std::vector<double> our_times, find_times, ratios;
  for (int round = 0; round < rounds; ++round) {
    double ours_ms = 0, find_ms = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool ours_now = (turn == 0) == (round % 2 == 0);
      const auto start = std::chrono::steady_clock::now();
      const std::size_t count = ours_now ? run_ours(root).size() : run_find(root).size();
      const double elapsed = milliseconds_since(start);
      if (count != ours.size()) {
        std::fprintf(stderr, "list_files_bench: path count changed to %zu\n", count);
        return 1;
      }
      (ours_now ? ours_ms : find_ms) = elapsed;
    }
    std::printf("round %d: list_project_files %.1f ms, find | sort %.1f ms\n", round + 1, ours_ms,
                find_ms);
    our_times.push_back(ours_ms);
    find_times.push_back(find_ms);
    ratios.push_back(ours_ms / find_ms);
  }

  std::printf("median of %d rounds: list_project_files %.1f ms, find | sort %.1f ms\n", rounds,
              median(our_times), median(find_times));
  std::printf("median ratio ours/find: %.3f (target <= 0.7)\n", median(ratios));

  remove_temporary();
  return 0;
}
