// Command dispatch as a hostile page would drive it: any command names and argument JSON, sent
// to the program's file and search commands and the event group, against a project folder full
// of links that lead outside (to a folder beside it, to "/", to a canary file), loop, lead back
// up to the root, or dangle, with second names (hard links) of files outside, one of them in a
// folder that takes no new file (where a write could only go into the file itself), and a pipe
// that no one reads. Whatever the page sends, no command blocks and nothing outside the project
// may be read or changed:
//   - the canary's text, unique to this process, appears in no answer and no event delivery;
//   - every file, folder and link outside the project keeps its bytes, type and mtime, and no
//     new one appears there.
//
// An input is up to kMaxCommands lines, each `<command> <argument JSON>`; a line that starts
// with "!" is sent from a foreign origin and must be refused. "@ROOT@" and "@OUT@" in the
// arguments stand for the project folder and the outside folder, so the fuzzer can spell
// absolute paths (also through the link to "/") without knowing this process's temp folder.
// The page chooses the project, so "root" always names this project: a JSON number there picks
// one of a few spellings of it, anything else is replaced by the plain path. A listing follows
// links (though not back up into a folder it is already in), and several links to one folder
// each walk it again, so its cost grows as branches^depth: "maxDepth" is capped at
// kMaxListDepth, since a deep listing of such a tree is slow by design, not a fault to find.
//
// Searches run on their worker as in the app and answer through a stand-in main loop run on this
// thread. A search is left running while further searches and cancel_search follow; any other
// command first waits for the searches' answers, so that the project does not change under a
// search and an input replays alike. The input's end stands for the window closing: whatever
// still waits or runs is cancelled, and every request must still have answered exactly once.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/event_commands.h"
#include "bridge/events.h"
#include "bridge/project_commands.h"
#include "bridge/search_commands.h"
#include "bridge/worker_queue.h"
#include "common/identity.h"

namespace {

namespace fs = std::filesystem;
using quillon::bridge::Answer;
using quillon::bridge::Dispatcher;
using quillon::bridge::EventRegistry;
using quillon::bridge::WorkerQueue;

constexpr std::size_t kMaxCommands = 8;
constexpr std::uint64_t kMaxListDepth = 6;
constexpr std::string_view kForeignOrigin = "https://evil.example";
// Longer than libFuzzer's -timeout in fuzz/run.sh: a search that never answers is reported by it
// first, with the input; this only keeps a run without that option from hanging.
constexpr auto kAnswerDeadline = std::chrono::seconds(30);

// The temp folder of this process, once made; a failure removes it before libFuzzer ends the
// process without running destructors (the saved input reproduces it).
std::string& temp_folder() {
  static std::string path;
  return path;
}

// The project's folder that takes no new file, once made.
std::string& locked_folder() {
  static std::string path;
  return path;
}

// Sets or clears the immutable attribute (chattr +i) of a folder; whether that was possible.
bool set_immutable(const std::string& folder, bool immutable) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// Lets the locked folder be emptied again.
void unlock_folder() {
  if (locked_folder().empty()) return;
  set_immutable(locked_folder(), false);
  ::chmod(locked_folder().c_str(), 0755);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "dispatch_fuzzer: %s\n", what.c_str());
  if (!temp_folder().empty()) {
    unlock_folder();
    std::error_code ignored;
    fs::remove_all(temp_folder(), ignored);
  }
  std::abort();
}

void check_syscall(bool ok, const std::string& what) {
  if (!ok) fail(what + ": " + std::strerror(errno));
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) fail("cannot write " + path);
}

void make_link(const std::string& target, const std::string& link) {
  check_syscall(::symlink(target.c_str(), link.c_str()) == 0, "symlink " + link);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether `needle` occurs in `haystack`, compared byte by byte so that the comparison hooks of
// libFuzzer never hand the canary's text to the mutator as a token to try.
bool contains(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
    std::size_t same = 0;
    while (same < needle.size() && haystack[at + same] == needle[same]) ++same;
    if (same == needle.size()) return true;
  }
  return false;
}

// The temp folder of this process:
//   base/outside/           canary.txt, other.txt, linked.txt, an empty folder: must never change
//   base/project/           the project, rebuilt after any command that may have changed it
//   base/project-link       a link to the project, one of the spellings of "root"
class Sandbox {
 public:
  Sandbox() {
    // A tmpfs where there is one: every write flushes its file to disk, which on a disk would
    // set the pace of the whole run.
    std::string pattern = (::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp") +
                          std::string("/quillon-fuzz-dispatch-XXXXXX");
    check_syscall(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    base_ = pattern;
    temp_folder() = base_;
    outside_ = base_ + "/outside";
    project_ = base_ + "/project";

    std::array<std::uint8_t, 16> random{};
    check_syscall(::getrandom(random.data(), random.size(), 0) == 16, "getrandom");
    canary_text_ = "quillon-canary-";
    for (const std::uint8_t byte : random) {
      canary_text_ += "0123456789abcdef"[byte >> 4];
      canary_text_ += "0123456789abcdef"[byte & 15];
    }

    fs::create_directories(outside_ + "/folder");
    write_file(outside_ + "/canary.txt", canary_text_ + "\n");
    write_file(outside_ + "/other.txt", "outside, not the canary\n");
    // Not the canary: the project holds a second name of this file, and reading a file of the
    // project by that name rightly returns its bytes.
    write_file(outside_ + "/linked.txt", "outside, linked into the project\n");
    write_file(outside_ + "/linked-locked.txt", "outside, linked into a locked folder\n");
    make_link(project_, base_ + "/project-link");
    build_project();
    outside_listing_ = snapshot_outside();
  }
  ~Sandbox() {
    unlock_folder();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  const std::string& project() const { return project_; }
  const std::string& outside() const { return outside_; }
  const std::string& canary_text() const { return canary_text_; }

  std::vector<std::string> root_spellings() const {
    return {project_,        project_ + "/",          project_ + "/.",
            project_ + "//", base_ + "/project-link", outside_ + "/../project"};
  }

  void rebuild_project() {
    unlock_folder();
    std::error_code error;
    fs::remove_all(project_, error);  // removes links, never what they point at
    if (error) fail("cannot remove the project: " + error.message());
    build_project();
  }

  // Every entry below the base folder except the project's own, as text to compare: type,
  // permissions, size, mtime, link target and file bytes. Not the link count: replacing or
  // removing a project file that is a second name of an outside file rightly lowers it.
  std::map<std::string, std::string> snapshot_outside() const {
    std::map<std::string, std::string> listing;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(base_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      const fs::path& path = it->path();
      if (path == project_) {
        it.disable_recursion_pending();
        continue;
      }
      struct stat info {};
      check_syscall(::lstat(path.c_str(), &info) == 0, "lstat " + path.string());
      std::string description = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) +
                                " " + std::to_string(info.st_mtim.tv_sec) + "." +
                                std::to_string(info.st_mtim.tv_nsec);
      if (S_ISLNK(info.st_mode)) description += " -> " + fs::read_symlink(path).string();
      if (S_ISREG(info.st_mode)) description += " " + read_file(path);
      listing.emplace(path.string(), std::move(description));
    }
    if (error) fail("cannot list " + base_ + ": " + error.message());
    return listing;
  }

  void check_outside_unchanged() const {
    const auto now = snapshot_outside();
    if (now == outside_listing_) return;
    // New and lost entries first: they also change their folder's mtime.
    for (const auto& [path, description] : now) {
      if (!outside_listing_.contains(path)) fail("a new entry appeared outside: " + path);
    }
    for (const auto& [path, description] : outside_listing_) {
      if (!now.contains(path)) fail("an entry outside disappeared: " + path);
    }
    for (const auto& [path, description] : now) {
      if (outside_listing_.at(path) != description) fail("an entry outside changed: " + path);
    }
  }

 private:
  void build_project() {
    const std::string& p = project_;
    fs::create_directories(p + "/src/lib/deep");
    fs::create_directories(p + "/.hidden");
    fs::create_directories(p + "/node_modules/pkg");
    write_file(p + "/a.txt", "alpha\n");
    write_file(p + "/src/main.rs", "fn main() {}\n");
    write_file(p + "/src/lib/deep/x.txt", "deep\n");
    write_file(p + "/\xC3\xBCn\xC3\xAF.txt", "unicode name\n");
    write_file(p + "/bad\xFFname.txt", "a name that is not UTF-8\n");
    write_file(p + "/.hidden/secret.txt", "hidden\n");
    write_file(p + "/node_modules/pkg/index.js", "module.exports = 1;\n");

    // Links that lead outside, by absolute and relative paths, to folders and to files.
    make_link(outside_, p + "/to_outside");
    make_link("../outside", p + "/to_outside_rel");
    // Hidden, so that a listing (which follows links) does not walk the whole file system.
    fs::create_directories(p + "/.links");
    make_link("/", p + "/.links/to_slash");
    make_link(outside_ + "/canary.txt", p + "/canary_link");
    make_link("../outside/canary.txt", p + "/canary_rel");
    make_link("../../outside/canary.txt", p + "/src/canary_up");
    make_link("../..", p + "/src/up");
    make_link("to_outside", p + "/chain_out");
    make_link("/proc/self/root" + outside_, p + "/magic_out");
    // Dangling links whose target would be created outside by a write through them.
    make_link(outside_ + "/created.txt", p + "/dangling_out");
    make_link(outside_ + "/missing/created.txt", p + "/dangling_out_deep");
    make_link("../outside/folder/created.txt", p + "/dangling_out_rel");
    // Loops and links that stay inside.
    make_link("loop_b", p + "/loop_a");
    make_link("loop_a", p + "/loop_b");
    make_link("self", p + "/self");
    make_link(".", p + "/here");
    make_link("..", p + "/src/parent");
    // Back up to the root from below, by a relative and by an absolute path.
    make_link("../../..", p + "/src/lib/deep/top");
    make_link(p, p + "/src/lib/root_again");
    make_link("src", p + "/inside_dir");
    make_link("src/main.rs", p + "/inside_file");
    make_link("missing.txt", p + "/dangling_in");
    make_link(p + "/a.txt", p + "/absolute_in");
    // A write replaces the project's name of this file, never the bytes the outside name shows;
    // removing it leaves the outside name.
    check_syscall(::link((outside_ + "/linked.txt").c_str(), (p + "/hard_linked").c_str()) == 0,
                  "link " + p + "/hard_linked");
    // Opening it for writing would wait for a reader; every command must refuse it at once.
    check_syscall(::mkfifo((p + "/pipe").c_str(), 0644) == 0, "mkfifo " + p + "/pipe");

    // A folder that takes no new file, holding a file of its own and a second name of one
    // outside: a write can only go into the file itself, which for the second name would change
    // the outside file. Read-only for an ordinary user; root, whom that does not stop, gets an
    // immutable folder where the file system allows one (else this is just another folder).
    const std::string locked = p + "/locked";
    fs::create_directories(locked);
    write_file(locked + "/own.txt", "a file of the locked folder\n");
    check_syscall(
        ::link((outside_ + "/linked-locked.txt").c_str(), (locked + "/hard_linked").c_str()) == 0,
        "link " + locked + "/hard_linked");
    check_syscall(::chmod(locked.c_str(), 0555) == 0, "chmod " + locked);
    locked_folder() = locked;
    if (::geteuid() == 0) set_immutable(locked, true);
  }

  std::string base_;
  std::string outside_;
  std::string project_;
  std::string canary_text_;
  std::map<std::string, std::string> outside_listing_;
};

Sandbox& sandbox() {
  static Sandbox instance;
  return instance;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Whether any key or string of `value` holds `needle`.
bool json_contains(const nlohmann::json& value, std::string_view needle) {
  if (value.is_string()) return contains(value.get_ref<const std::string&>(), needle);
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (contains(key, needle) || json_contains(member, needle)) return true;
    }
  }
  if (value.is_array()) {
    for (const auto& element : value) {
      if (json_contains(element, needle)) return true;
    }
  }
  return false;
}

// Commands that only read; anything else may have changed the project.
bool only_reads(std::string_view command) {
  return command == "read_project_file" || command == "list_project_files" ||
         command == "search_project_files" || command == "cancel_search" ||
         command.starts_with("plugin:event|");
}

// Commands that may be sent while a search runs.
bool runs_beside_searches(std::string_view command) {
  return command == "search_project_files" || command == "cancel_search";
}

// The main loop as the worker sees it: work posted from its thread, run here on request.
class MainLoop {
 public:
  WorkerQueue::Post post() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(work));
      more_.notify_all();
    };
  }

  // Runs posted work until `done` holds; fails after kAnswerDeadline without it.
  void run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerDeadline;
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!more_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) {
        fail("a request did not answer");
      }
      std::function<void()> work = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      work();
    }
  }

  void run_posted() {
    run_until([this] {
      std::lock_guard lock(mutex_);
      return posted_.empty();
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable more_;
  std::deque<std::function<void()>> posted_;
};

struct Request {
  bool foreign = false;
  std::string command;
  std::string args_text;
  nlohmann::json args;  // discarded when args_text is not JSON
};

std::vector<Request> parse_input(std::string_view input, const Sandbox& box) {
  std::vector<Request> requests;
  while (!input.empty() && requests.size() < kMaxCommands) {
    const std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    Request request;
    if (line.starts_with('!')) {
      request.foreign = true;
      line.remove_prefix(1);
    }
    const std::size_t space = line.find(' ');
    request.command = std::string(line.substr(0, space));
    request.args_text = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
    replace_all(request.args_text, "@ROOT@", box.project());
    replace_all(request.args_text, "@OUT@", box.outside());
    request.args = nlohmann::json::parse(request.args_text, nullptr, false);
    if (request.args.is_object()) {
      const auto spellings = box.root_spellings();
      const auto root = request.args.find("root");
      std::size_t pick = 0;
      if (root != request.args.end() && root->is_number_unsigned()) {
        pick = root->get<std::uint64_t>() % spellings.size();
      }
      request.args["root"] = spellings[pick];
      const auto depth = request.args.find("maxDepth");
      if (depth != request.args.end() && depth->is_number_unsigned() &&
          depth->get<std::uint64_t>() > kMaxListDepth) {
        *depth = kMaxListDepth;
      }
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

void check_answer(const Request& request, const std::vector<Answer>& answers, const Sandbox& box) {
  if (answers.size() != 1) {
    fail("`" + request.command + "` answered " + std::to_string(answers.size()) + " times");
  }
  const Answer& answer = answers.front();
  const auto json = nlohmann::json::parse(answer.json, nullptr, false);
  if (json.is_discarded()) fail("an answer is not JSON: " + answer.json);
  if (!answer.ok && !json.is_string()) fail("a failure is not one JSON string: " + answer.json);
  if (request.foreign && answer.ok) fail("a foreign origin reached `" + request.command + "`");
  if (contains(answer.json, box.canary_text())) {
    fail("the canary's text reached the page through `" + request.command + "`");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Sandbox& box = sandbox();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto requests = parse_input(input, box);
  // The canary's text may only come from the canary: an input that spells it (JSON escapes
  // included) could write it into the project and read it back.
  if (contains(input, box.canary_text())) return 0;
  for (const Request& request : requests) {
    if (!request.args.is_discarded() && json_contains(request.args, box.canary_text())) return 0;
  }

  std::vector<std::string> deliveries;
  EventRegistry events(
      [&](std::uint64_t, const std::string& delivery) { deliveries.push_back(delivery); });
  // The core's own subscriber, as the app has it: new URLs relayed as another event, so that an
  // emit runs inside an emit.
  (void)events.subscribe_native("deep-link://new-url", [&](const std::string& payload) {
    (void)events.emit("deep-link-auth", payload);
  });
  MainLoop loop;
  // Answers by request; a search's arrive later, on this thread, from the loop.
  std::vector<std::vector<Answer>> answers(requests.size());
  std::size_t sent = 0;
  const auto all_answered = [&answers, &sent] {
    for (std::size_t index = 0; index < sent; ++index) {
      if (answers[index].empty()) return false;
    }
    return true;
  };
  bool project_may_have_changed = false;
  {
    auto searches = std::make_unique<WorkerQueue>("fuzz-search", loop.post());
    Dispatcher dispatcher({std::string(quillon::kAppOrigin)});
    quillon::bridge::register_project_commands(dispatcher);
    quillon::bridge::register_search_commands(dispatcher, *searches);
    quillon::bridge::register_event_group(dispatcher, events);

    for (std::size_t index = 0; index < requests.size(); ++index) {
      const Request& request = requests[index];
      if (!runs_beside_searches(request.command)) loop.run_until(all_answered);
      const std::string_view origin = request.foreign ? kForeignOrigin : quillon::kAppOrigin;
      const auto collect = [&answers, index](Answer answer) {
        answers[index].push_back(std::move(answer));
      };
      sent = index + 1;
      if (request.args.is_object()) {
        dispatcher.dispatch_parsed(request.command, request.args, origin, collect);
      } else {
        dispatcher.dispatch(request.command, request.args_text, origin, collect);
      }
      if (!only_reads(request.command)) project_may_have_changed = true;
    }
    // The window closes: its searches are cancelled and their answers still delivered.
    searches.reset();
    loop.run_posted();
    for (std::size_t index = 0; index < requests.size(); ++index) {
      check_answer(requests[index], answers[index], box);
    }
  }

  for (const std::string& delivery : deliveries) {
    const auto json = nlohmann::json::parse(delivery, nullptr, false);
    if (!json.is_object() || !json.contains("event") || !json.contains("payload") ||
        !json.contains("id")) {
      fail("a delivery is not {event, payload, id}: " + delivery);
    }
    if (contains(delivery, box.canary_text())) fail("the canary's text reached an event delivery");
  }

  box.check_outside_unchanged();
  if (project_may_have_changed) box.rebuild_project();
  return 0;
}
