// Times search_project_files at depth 5 against ripgrep on one thread over the same files, on the
// benchmarks' project of about 105,000 listed files of 2 to 20 KB (bench_tree.h), the needle in 50
// of them. ripgrep is given what the listing leaves out as globs, follows links, stops at the same
// depth and skips files over the read size limit; it is timed as a whole process, as a person would
// run it, and the search as the command's own work, in this process. Both must find the same
// matches. Rounds alternate the two (which one goes first alternates too) so both see the same
// state of the page cache; the needle is sought as the panel seeks it (letters of either case)
// and with Match case.
//
//   search_bench [tree-folder] [rounds]
//
// With a tree folder the tree is built there once and reused by later runs; without one it is
// built in a temporary folder and removed at the end.
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench_tree.h"
#include "project/file_io.h"
#include "project/search.h"

namespace {

using quillon::bench::kNeedle;
using quillon::bench::kTreeDepth;

constexpr double kGoal = 1.5;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "search_bench: %s\n", what.c_str());
  std::exit(2);
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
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

struct Found {
  // "path:line:column" of every match, sorted.
  std::vector<std::string> matches;
  std::uint64_t files_searched = 0;
  std::uint64_t files_skipped = 0;
};

Found run_ours(const std::string& root, bool case_sensitive) {
  quillon::project::SearchRequest request;
  request.root = root;
  request.query = std::string(kNeedle);
  request.case_sensitive = case_sensitive;
  request.max_results = quillon::project::kMaxSearchResults;
  request.max_depth = kTreeDepth;
  auto results = quillon::project::search_project_files(request);
  if (!results.ok()) die("search_project_files: " + results.error());
  if (results->truncated) die("search_project_files found more matches than it may answer");
  Found found;
  for (const auto& match : results->matches) {
    found.matches.push_back(match.path + ":" + std::to_string(match.line) + ":" +
                            std::to_string(match.column));
  }
  std::sort(found.matches.begin(), found.matches.end());
  found.files_searched = results->files_searched;
  found.files_skipped = results->files_skipped;
  return found;
}

// The listing leaves out hidden names, node_modules, target and dist; ripgrep's depth counts the
// file itself, so a file in a folder of depth 5 has depth 6. Errors (the link to nothing) are not
// printed; the matches are compared instead.
std::string rg_command(const std::string& root, bool case_sensitive) {
  return "cd " + shell_quote(root) +
         " && rg --no-config --fixed-strings -j1 --follow --no-ignore --hidden --max-depth " +
         std::to_string(kTreeDepth + 1) + " --max-filesize " +
         std::to_string(quillon::project::kReadLimitBytes) +
         " --glob '!.*' --glob '!node_modules' --glob '!target' --glob '!dist'"
         " --no-messages --vimgrep " +
         (case_sensitive ? "--case-sensitive" : "--ignore-case") + " -- " +
         shell_quote(std::string(kNeedle)) + " . </dev/null";
}

Found run_rg(const std::string& root, bool case_sensitive) {
  FILE* pipe = ::popen(rg_command(root, case_sensitive).c_str(), "r");
  if (pipe == nullptr) die(std::string("popen: ") + std::strerror(errno));
  std::string output;
  char buffer[1 << 16];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  const int status = ::pclose(pipe);
  // 0: matches found; 2: some file could not be searched (the link to nothing), the rest was.
  if (status == -1 || !WIFEXITED(status) ||
      (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2)) {
    die("rg failed (status " + std::to_string(status) + "); is ripgrep installed?");
  }
  Found found;
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = output.find('\n', start);
    const std::string line = output.substr(start, end - start);
    start = end == std::string::npos ? output.size() : end + 1;
    // ./path:line:column:text
    std::size_t colon = line.find(':');
    colon = line.find(':', colon + 1);
    colon = line.find(':', colon + 1);
    const std::size_t from = line.starts_with("./") ? 2 : 0;
    found.matches.push_back(line.substr(from, colon - from));
  }
  std::sort(found.matches.begin(), found.matches.end());
  return found;
}

struct Figures {
  double ours_ms;
  double rg_ms;
  double ratio;
};

Figures compare(const std::string& root, bool case_sensitive, int rounds) {
  const char* mode = case_sensitive ? "Match case" : "either case";
  // One untimed run each to warm the page cache and check that both find the same.
  const Found ours = run_ours(root, case_sensitive);
  const Found theirs = run_rg(root, case_sensitive);
  std::printf(
      "%s: search_project_files %zu matches in %llu files searched (%llu skipped), rg %zu\n", mode,
      ours.matches.size(), static_cast<unsigned long long>(ours.files_searched),
      static_cast<unsigned long long>(ours.files_skipped), theirs.matches.size());
  if (ours.matches.size() != static_cast<std::size_t>(quillon::bench::kNeedleFiles)) {
    die("the tree holds the needle in " + std::to_string(quillon::bench::kNeedleFiles) +
        " files, but " + std::to_string(ours.matches.size()) + " matches were found");
  }
  if (ours.matches != theirs.matches) {
    for (const auto& match : ours.matches) {
      if (!std::binary_search(theirs.matches.begin(), theirs.matches.end(), match)) {
        std::fprintf(stderr, "  only ours: %s\n", match.c_str());
      }
    }
    for (const auto& match : theirs.matches) {
      if (!std::binary_search(ours.matches.begin(), ours.matches.end(), match)) {
        std::fprintf(stderr, "  only rg: %s\n", match.c_str());
      }
    }
    die("the two searches found different matches");
  }

  std::vector<double> our_times, rg_times, ratios;
  for (int round = 0; round < rounds; ++round) {
    double ours_ms = 0, rg_ms = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool ours_now = (turn == 0) == (round % 2 == 0);
      const auto start = std::chrono::steady_clock::now();
      const std::size_t count = ours_now ? run_ours(root, case_sensitive).matches.size()
                                         : run_rg(root, case_sensitive).matches.size();
      const double elapsed = milliseconds_since(start);
      if (count != ours.matches.size()) die("the match count changed to " + std::to_string(count));
      (ours_now ? ours_ms : rg_ms) = elapsed;
    }
    std::printf("round %d (%s): search_project_files %.1f ms, rg -j1 %.1f ms\n", round + 1, mode,
                ours_ms, rg_ms);
    our_times.push_back(ours_ms);
    rg_times.push_back(rg_ms);
    ratios.push_back(ours_ms / rg_ms);
  }
  return {median(our_times), median(rg_times), median(ratios)};
}

}  // namespace

int main(int argc, char** argv) {
  // A round takes seconds: each line as it comes, also into a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string root;
  bool temporary = false;
  if (argc > 1) {
    root = std::filesystem::absolute(argv[1]).string();
  } else {
    root = quillon::bench::temporary_tree_folder();
    temporary = true;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  std::printf("%s\n", quillon::bench::ensure_tree(root).c_str());
  if (std::system("rg --version >/dev/null 2>&1") != 0) {
    die("rg is not installed (scripts/install-deps.sh installs ripgrep)");
  }

  const std::pair<const char*, Figures> modes[] = {{"either case", compare(root, false, rounds)},
                                                   {"Match case", compare(root, true, rounds)}};
  for (const auto& [mode, figures] : modes) {
    std::printf("median of %d rounds (%s): search_project_files %.1f ms, rg -j1 %.1f ms\n", rounds,
                mode, figures.ours_ms, figures.rg_ms);
    std::printf("median ratio ours/rg (%s): %.3f (goal <= %.1f) %s\n", mode, figures.ratio, kGoal,
                figures.ratio <= kGoal ? "ok" : "MISSED");
  }

  if (temporary) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(root).parent_path(), ignored);
  }
  return 0;
}
