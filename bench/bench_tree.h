// The benchmarks' synthetic project: about 105,000 files listed at depth 5 in 11,000 folders,
// with hidden folders, node_modules, dist and target to leave out, deeper chains on either side of
// the bound, a link to a folder, links to files and a link to nothing. Every file holds 2 to 20 KB
// of source-like text, the same on every build; kNeedle sits in kNeedleFiles of them.
//
// A tree built once in a folder is reused by later runs (its marker file says it is complete);
// one of an older layout is removed and built again.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::bench {

inline constexpr std::uint64_t kTreeDepth = 5;
inline constexpr std::string_view kNeedle = "frobnicateQuillonNeedle";
inline constexpr int kNeedleFiles = 50;

namespace tree_detail {

inline constexpr const char* kMarker = ".quillon-bench-tree-v2";
inline constexpr const char* kOlderMarkers[] = {".quillon-bench-tree-v1"};
inline constexpr std::size_t kMinFileBytes = 2 * 1024;
inline constexpr std::size_t kMaxFileBytes = 20 * 1024;

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "bench tree: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

inline void make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) die("mkdir " + path);
}

inline void write_file(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("create " + path);
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) die("write " + path);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(fd);
}

inline void make_link(const std::string& target, const std::string& path) {
  if (::symlink(target.c_str(), path.c_str()) != 0 && errno != EEXIST) die("symlink " + path);
}

// A small, fixed generator, so that every build writes the same bytes.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

inline std::uint64_t hash(std::string_view text) {
  std::uint64_t value = 1469598103934665603ull;
  for (const char c : text) value = (value ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return value | 1;
}

// Lines of the kind a TypeScript or C project holds, none of which spells the needle.
inline const std::vector<std::string>& source_lines() {
  static const std::vector<std::string> lines = [] {
    static const char* const kNames[] = {"value",  "count", "index", "buffer", "result", "item",
                                         "offset", "width", "label", "parent", "status", "total"};
    static const char* const kTypes[] = {"number", "string", "boolean", "Item[]",
                                         "Map<string, number>"};
    std::vector<std::string> made;
    char line[160];
    for (int i = 0; i < 256; ++i) {
      const char* a = kNames[i % 12];
      const char* b = kNames[(i * 7 + 3) % 12];
      const char* type = kTypes[i % 5];
      switch (i % 8) {
        case 0:
          std::snprintf(line, sizeof line, "export function update%s%d(%s: %s): %s {", b, i, a,
                        type, type);
          break;
        case 1:
          std::snprintf(line, sizeof line, "  const %s%d = %s.%s + %d;", b, i, a, b, i * 31 % 997);
          break;
        case 2:
          std::snprintf(line, sizeof line, "  if (%s > %d && %s !== undefined) return %s;", a, i, b,
                        a);
          break;
        case 3:
          std::snprintf(line, sizeof line, "  // Keeps the %s of the %s until the next pass (%d).",
                        a, b, i);
          break;
        case 4:
          std::snprintf(line, sizeof line, "  for (let %s = 0; %s < %s.length; %s++) %s += %d;", a,
                        a, b, a, b, i);
          break;
        case 5:
          std::snprintf(line, sizeof line, "  return { %s, %s: %s * %d, kind: \"%s\" };", a, b, a,
                        i, type);
          break;
        case 6:
          std::snprintf(line, sizeof line, "}");
          break;
        default:
          std::snprintf(line, sizeof line, "import { %s%d } from \"../%s/%s\";", a, i, b, a);
          break;
      }
      made.emplace_back(line);
    }
    return made;
  }();
  return lines;
}

// The text of the file at `path`: its size and lines follow from the path alone.
inline std::string source_text(std::string_view path, bool with_needle) {
  Random random{hash(path)};
  const std::size_t size = kMinFileBytes + random.next() % (kMaxFileBytes - kMinFileBytes + 1);
  const auto& lines = source_lines();
  std::string text;
  text.reserve(size + 200);
  bool needle_placed = !with_needle;
  while (text.size() < size) {
    if (!needle_placed && text.size() >= size / 2) {
      text += "  const marker = ";
      text += kNeedle;
      text += "(value);\n";
      needle_placed = true;
    }
    text += lines[random.next() % lines.size()];
    text += '\n';
  }
  return text;
}

// Writes the files <stem><i>.<extension> into root/relative, their text chosen by their path in
// the project.
inline void make_files(const std::string& root, const std::string& relative, const char* stem,
                       int count, int needle_at = -1) {
  static const char* const kExtensions[] = {".c", ".h", ".ts", ".md", ".json"};
  for (int i = 0; i < count; ++i) {
    const std::string path = relative + "/" + stem + std::to_string(i) + kExtensions[i % 5];
    write_file(root + path, source_text(path, i == needle_at));
  }
}

// Four levels of ten folders (10,000 leaves with ten files each), two files in every folder
// above them, the needle in one file of every 200th leaf (none that the link to d0/d1 shows
// again).
inline void build_tree(const std::string& root) {
  const auto folder = [&root](const std::string& relative) { make_folder(root + relative); };
  folder("");
  make_files(root, "", "top", 2);
  folder("/.git");
  for (int i = 0; i < 20; ++i) {
    folder("/.git/objects" + std::to_string(i));
    make_files(root, "/.git/objects" + std::to_string(i), "object", 50);
  }
  folder("/target");
  make_files(root, "/target", "build", 100);

  for (int a = 0; a < 10; ++a) {
    const std::string level1 = "/d" + std::to_string(a);
    folder(level1);
    make_files(root, level1, "mod", 2);
    folder(level1 + "/node_modules");
    for (int p = 0; p < 20; ++p) {
      const std::string package = level1 + "/node_modules/package" + std::to_string(p);
      folder(package);
      make_files(root, package, "index", 10);
    }
    for (int b = 0; b < 10; ++b) {
      const std::string level2 = level1 + "/d" + std::to_string(b);
      folder(level2);
      make_files(root, level2, "mod", 2);
      folder(level2 + "/dist");
      make_files(root, level2 + "/dist", "bundle", 10);
      for (int c = 0; c < 10; ++c) {
        const std::string level3 = level2 + "/d" + std::to_string(c);
        folder(level3);
        make_files(root, level3, "mod", 2);
        write_file(root + level3 + "/.env", "");
        for (int d = 0; d < 10; ++d) {
          const std::string leaf = level3 + "/d" + std::to_string(d);
          const int leaf_number = ((a * 10 + b) * 10 + c) * 10 + d;
          folder(leaf);
          make_files(root, leaf, "file", 10, leaf_number % (10'000 / kNeedleFiles) == 7 ? 3 : -1);
          if (d == 0) {
            // Depth 5 is read, depth 6 is not.
            folder(leaf + "/deep");
            make_files(root, leaf + "/deep", "edge", 2);
            folder(leaf + "/deep/deeper");
            make_files(root, leaf + "/deep/deeper", "beyond", 2);
          }
          if (d == 1 && c == 1) make_link("file0.c", root + leaf + "/alias.c");
        }
      }
    }
  }
  make_link("d0/d1", root + "/linked");
  make_link("d0/d0/d0/d0/file0.c", root + "/file-link.c");
  make_link("missing", root + "/dangling");
  write_file(root + "/" + kMarker, "");
}

}  // namespace tree_detail

// The tree at `root`, built there unless a complete one is already; what was done, for the log.
// A folder that holds anything but a tree of ours is refused.
inline std::string ensure_tree(const std::string& root) {
  using namespace tree_detail;
  struct stat status {};
  if (::stat((root + "/" + kMarker).c_str(), &status) == 0) return "reusing tree " + root;
  if (::stat(root.c_str(), &status) == 0 && !std::filesystem::is_empty(root)) {
    bool older = false;
    for (const char* marker : kOlderMarkers) {
      older = older || ::stat((root + "/" + marker).c_str(), &status) == 0;
    }
    if (!older) {
      std::fprintf(stderr, "bench tree: %s exists and is not a tree of ours\n", root.c_str());
      std::exit(2);
    }
    std::filesystem::remove_all(root);
  }
  std::filesystem::create_directories(std::filesystem::path(root).parent_path());
  const auto start = std::chrono::steady_clock::now();
  build_tree(root);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  return "built tree " + root + " in " + std::to_string(ms) + " ms";
}

// A temporary folder for a tree that is removed at the end: <TMPDIR>/quillon-bench-XXXXXX.
inline std::string temporary_tree_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillon-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) tree_detail::die("mkdtemp");
  return pattern + "/project";
}

}  // namespace quillon::bench
