// Times the kept-conversations store on files of the sizes people reach:
//   - keeping one turn (a question and a 10 KB reply) of a 500-turn conversation, through the
//     conversations group's append_conversation_entries as the page calls it: decoding, the worker,
//     the store's transaction, the answer (target: median <= 5 ms); the store's call alone beside
//     it;
//   - searching 2,000 kept conversations of 20 turns, each entry about 2 KB of text, for a rare
//     word, a word in about one entry in fifty, two words, and a word's beginning
//     (target: each median <= 50 ms);
//   - for the record, deleting one conversation of the 2,000, which rewrites the search index.
//
//   conversations_bench [rounds]
//
// The files are made in a temporary folder and removed at the end. Exits 1 when a target is
// missed.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/conversation_commands.h"
#include "bridge/dispatcher.h"
#include "bridge/worker_queue.h"
#include "common/identity.h"
#include "conversations/store.h"

namespace {

using quillon::conversations::Entry;
using quillon::conversations::Store;
using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A fixed sequence of pseudo-random numbers, so every run keeps the same text.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// Prose-like text: words of a 20,000-word vocabulary, a few common and most rare.
class Prose {
 public:
  Prose() {
    static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo",
                                             "pi", "da", "qu", "ze", "bo", "fi", "gu", "ha"};
    for (int i = 0; i < 20000; ++i) {
      std::string word;
      int n = i;
      do {
        word += kSyllables[n % 16];
        n /= 16;
      } while (n > 0);
      words_.push_back(word);
    }
  }
  // The word of rank `rank` (0 the most common).
  const std::string& word(std::size_t rank) const { return words_[rank]; }
  std::string text(Random& random, std::size_t bytes) const {
    std::string text;
    while (text.size() < bytes) {
      const double u = random.unit();
      text += words_[static_cast<std::size_t>(u * u * u * static_cast<double>(words_.size()))];
      text += random.next() % 12 == 0 ? ". " : " ";
    }
    return text;
  }

 private:
  std::vector<std::string> words_;
};

Entry make_entry(const std::string& id, const char* role, const std::string& text) {
  return {id, role, text, nlohmann::json{{"role", role}, {"text", text}}.dump()};
}

nlohmann::json entry_json(const Entry& entry) {
  return {
      {"id", entry.id}, {"role", entry.role}, {"shown", entry.shown}, {"content", entry.content}};
}

// The command as the page sends it, answered on the worker: the post runs the reply at once.
class CommandRunner {
 public:
  CommandRunner(Store& store)
      : worker_("conversations", [this](std::function<void()> work) { deliver(std::move(work)); }),
        dispatcher_({std::string(quillon::kAppOrigin)}) {
    quillon::bridge::register_conversation_group(dispatcher_, worker_, store);
  }

  // The time from the request to its answer.
  double time(const std::string& command, const std::string& args, bool& ok) {
    const auto start = Clock::now();
    std::unique_lock lock(mutex_);
    answered_ = false;
    lock.unlock();
    dispatcher_.dispatch(command, args, quillon::kAppOrigin, [this](quillon::bridge::Answer a) {
      answer_ok_ = a.ok;
      if (!a.ok) std::fprintf(stderr, "answer: %s\n", a.json.c_str());
    });
    lock.lock();
    done_.wait(lock, [this] { return answered_; });
    ok = answer_ok_;
    return milliseconds_since(start);
  }

 private:
  void deliver(std::function<void()> work) {
    work();
    std::lock_guard lock(mutex_);
    answered_ = true;
    done_.notify_all();
  }

  quillon::bridge::WorkerQueue worker_;
  quillon::bridge::Dispatcher dispatcher_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool answered_ = false;
  bool answer_ok_ = false;
};

bool keep_turn_bench(const std::string& folder, int rounds) {
  Store store(folder);
  Prose prose;
  Random random{1};
  const auto start = Clock::now();
  for (int turn = 0; turn < 500; ++turn) {
    const std::string id = std::to_string(turn);
    if (!store
             .append("long", "/home/u/app", "A long one",
                     {make_entry("u" + id, "user", prose.text(random, 300)),
                      make_entry("a" + id, "assistant", prose.text(random, 10 * 1024))})
             .ok()) {
      std::fprintf(stderr, "conversations_bench: could not keep the 500 turns\n");
      return false;
    }
  }
  std::printf("kept a 500-turn conversation in %.0f ms\n", milliseconds_since(start));

  std::vector<double> command_times;
  std::vector<double> store_times;
  CommandRunner runner(store);
  for (int round = 0; round < rounds; ++round) {
    const std::string id = std::to_string(1000 + round);
    const Entry question = make_entry("u" + id, "user", prose.text(random, 300));
    const Entry reply = make_entry("a" + id, "assistant", prose.text(random, 10 * 1024));
    const std::string args = nlohmann::json{{"id", "long"},
                                            {"folder", "/home/u/app"},
                                            {"title", "A long one"},
                                            {"entries", {entry_json(question), entry_json(reply)}}}
                                 .dump();
    bool ok = false;
    command_times.push_back(
        runner.time("plugin:conversations|append_conversation_entries", args, ok));
    if (!ok) return false;

    const std::string again = std::to_string(2000 + round);
    const auto store_start = Clock::now();
    if (!store
             .append("long", "/home/u/app", "A long one",
                     {make_entry("u" + again, "user", question.shown),
                      make_entry("a" + again, "assistant", reply.shown)})
             .ok()) {
      return false;
    }
    store_times.push_back(milliseconds_since(store_start));
  }
  const double command_median = median(command_times);
  std::printf(
      "keeping one turn of a 500-turn conversation, median of %d: command %.2f ms, "
      "store alone %.2f ms (target <= 5 ms)\n",
      rounds, command_median, median(store_times));
  return command_median <= 5.0;
}

bool search_bench(const std::string& folder, int rounds) {
  Store store(folder);
  Prose prose;
  Random random{2};
  const auto start = Clock::now();
  for (int c = 0; c < 2000; ++c) {
    std::vector<Entry> entries;
    for (int turn = 0; turn < 20; ++turn) {
      const std::string id = std::to_string(turn);
      std::string text = prose.text(random, 2048);
      // A rare word, in 20 entries of the 40,000.
      if (c % 100 == 7 && turn == 3) text += " quasarine";
      entries.push_back(make_entry("e" + id, turn % 2 == 0 ? "user" : "assistant", text));
    }
    const std::string folder_name = "/home/u/project" + std::to_string(c % 10);
    if (!store.append("c" + std::to_string(c), folder_name, "Conversation", entries).ok()) {
      std::fprintf(stderr, "conversations_bench: could not keep 2,000 conversations\n");
      return false;
    }
  }
  std::printf("kept 2,000 conversations of 20 entries in %.0f ms, file %.1f MB\n",
              milliseconds_since(start),
              static_cast<double>(std::filesystem::file_size(store.path())) / 1e6);

  // A word of rank 600 is in about one entry of fifty.
  const std::string medium = prose.word(600);
  const std::string queries[] = {"quasarine", medium, medium + " " + prose.word(700),
                                 prose.word(600).substr(0, 4)};
  bool met = true;
  for (const std::string& query : queries) {
    std::vector<double> times;
    std::size_t found = 0;
    for (int round = 0; round < rounds; ++round) {
      const auto search_start = Clock::now();
      auto matches = store.search(query, std::nullopt, 50);
      times.push_back(milliseconds_since(search_start));
      if (!matches) {
        std::fprintf(stderr, "search: %s\n", matches.error().c_str());
        return false;
      }
      found = matches->size();
    }
    const double figure = median(times);
    std::printf(
        "search \"%s\" over 2,000 conversations: %zu matches shown, median of %d %.2f ms "
        "(target <= 50 ms)\n",
        query.c_str(), found, rounds, figure);
    met = met && figure <= 50.0;
  }

  const auto delete_start = Clock::now();
  if (!store.remove("c1234").ok()) return false;
  std::printf("deleting one conversation of 2,000, its text erased: %.0f ms\n",
              milliseconds_since(delete_start));
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  std::string pattern = std::filesystem::temp_directory_path().string() + "/conversations-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const bool kept = keep_turn_bench(pattern + "/turns", rounds);
  const bool searched = search_bench(pattern + "/search", rounds);
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  return kept && searched ? 0 : 1;
}
