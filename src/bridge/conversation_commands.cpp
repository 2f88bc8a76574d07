#include "bridge/conversation_commands.h"

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::size_t kMaxId = 200;
constexpr std::size_t kMaxFolder = 4096;
constexpr std::size_t kMaxTitle = 1000;
constexpr std::size_t kMaxRole = 50;
constexpr std::size_t kMaxQuery = 500;
// Far above any transcript entry (a reply is capped at 32 MiB on the way in); a bound on what
// one request may make the core hold.
constexpr std::size_t kMaxEntryText = 64 * 1024 * 1024;
constexpr std::size_t kMaxEntries = 1000;
constexpr std::uint64_t kDefaultListLimit = 50;
constexpr std::uint64_t kMaxListLimit = 500;
constexpr std::uint64_t kDefaultMatches = 50;
constexpr std::uint64_t kMaxMatches = 200;

constexpr std::string_view kClosing = "The conversation store closed before this ran.";

std::string too_long(std::size_t limit) {
  return "longer than " + std::to_string(limit) + " bytes";
}

Result<std::string> bounded_text(const Arguments& args, std::string_view key, std::size_t limit,
                                 bool may_be_empty = false) {
  std::string text = QUILLON_TRY(args.text(key));
  if (text.empty() && !may_be_empty) return args.failure(key, "empty");
  if (text.size() > limit) return args.failure(key, too_long(limit));
  return text;
}

Result<std::optional<std::string>> optional_folder(const Arguments& args) {
  std::optional<std::string> folder = QUILLON_TRY(args.optional_text("folder"));
  if (folder && folder->empty()) return args.failure("folder", "empty");
  if (folder && folder->size() > kMaxFolder) return args.failure("folder", too_long(kMaxFolder));
  return folder;
}

Result<std::uint64_t> limit_in(const Arguments& args, std::uint64_t fallback, std::uint64_t most) {
  const std::uint64_t limit = QUILLON_TRY(args.optional_count("limit")).value_or(fallback);
  if (limit < 1 || limit > most) {
    return args.failure("limit", "not between 1 and " + std::to_string(most));
  }
  return limit;
}

// One text member of an entry object; the failure names the member, never its value, which may
// be the text of the conversation.
Result<std::string> entry_text(const json& object, std::string_view field, std::size_t limit,
                               bool may_be_empty) {
  const auto found = object.find(field);
  if (found == object.end()) return make_error(missing_field(field));
  if (!found->is_string()) {
    return make_error("`" + std::string(field) +
                      "`: " + type_mismatch_without_value(*found, "a string"));
  }
  std::string text = found->get<std::string>();
  if (text.empty() && !may_be_empty) return make_error("`" + std::string(field) + "` is empty");
  if (text.size() > limit) return make_error("`" + std::string(field) + "` is " + too_long(limit));
  return text;
}

Result<conversations::Entry> decode_entry(const json& value) {
  if (!value.is_object()) return make_error(type_mismatch_without_value(value, "a map"));
  conversations::Entry entry;
  entry.id = QUILLON_TRY(entry_text(value, "id", kMaxId, false));
  entry.role = QUILLON_TRY(entry_text(value, "role", kMaxRole, false));
  entry.shown = QUILLON_TRY(entry_text(value, "shown", kMaxEntryText, true));
  entry.content = QUILLON_TRY(entry_text(value, "content", kMaxEntryText, false));
  if (!json::accept(entry.content)) return make_error("`content` is not JSON text");
  return entry;
}

Result<conversations::Entry> entry_argument(const Arguments& args) {
  const json* value = QUILLON_TRY(args.member("entry"));
  auto entry = decode_entry(*value);
  if (!entry) return args.failure("entry", entry.error());
  return std::move(entry).value();
}

Result<std::vector<conversations::Entry>> entries_argument(const Arguments& args) {
  const json* value = QUILLON_TRY(args.member("entries"));
  if (!value->is_array()) return args.failure("entries", type_mismatch(*value, "a sequence"));
  if (value->size() > kMaxEntries) {
    return args.failure("entries", "more than " + std::to_string(kMaxEntries) + " entries");
  }
  std::vector<conversations::Entry> entries;
  entries.reserve(value->size());
  for (std::size_t index = 0; index < value->size(); ++index) {
    auto entry = decode_entry((*value)[index]);
    if (!entry) {
      return args.failure("entries", "entry " + std::to_string(index) + ": " + entry.error());
    }
    entries.push_back(std::move(entry).value());
  }
  return entries;
}

ordered_json notice(conversations::Store& store) { return text_or_null(store.take_notice()); }

Answer status_or_null(const Status& status) {
  return status ? success(nullptr) : failure(status.error());
}

// A command whose arguments `decode` reads on the window's thread and whose `work` then runs on
// the worker with the store.
template <typename Decode>
Command on_worker(WorkerQueue& worker, conversations::Store& store, Decode decode) {
  return answer_later(
      [&worker, &store, decode = std::move(decode)](const Arguments& args) -> Result<Later> {
        auto work = QUILLON_TRY(decode(args));
        return Later([&worker, &store, work = std::move(work)](Reply reply) mutable {
          worker.submit({std::nullopt,
                         [&store, work = std::move(work)](std::stop_token) { return work(store); },
                         failure(kClosing), std::move(reply)});
        });
      });
}

using Work = std::function<Answer(conversations::Store&)>;

Result<Work> list_conversations(const Arguments& args) {
  std::string folder = QUILLON_TRY(bounded_text(args, "folder", kMaxFolder));
  const std::uint64_t offset = QUILLON_TRY(args.optional_count("offset")).value_or(0);
  const std::uint64_t limit = QUILLON_TRY(limit_in(args, kDefaultListLimit, kMaxListLimit));
  return Work([folder = std::move(folder), offset, limit](conversations::Store& store) {
    auto page = store.list(folder, offset, limit);
    if (!page) return failure(page.error());
    ordered_json conversations = ordered_json::array();
    for (const conversations::Summary& summary : page->conversations) {
      conversations.push_back(ordered_json{{"id", summary.id},
                                           {"title", summary.title},
                                           {"created", summary.created},
                                           {"updated", summary.updated},
                                           {"turns", summary.turns}});
    }
    return success(ordered_json{{"conversations", std::move(conversations)},
                                {"total", page->total},
                                {"notice", notice(store)}});
  });
}

ordered_json conversation_head(const conversations::Conversation& conversation) {
  const conversations::Summary& summary = conversation.summary;
  return ordered_json{{"id", summary.id},           {"folder", conversation.folder},
                      {"title", summary.title},     {"created", summary.created},
                      {"updated", summary.updated}, {"turns", summary.turns}};
}

// A page of entries is written as it is sent: each entry's content goes into the answer as the
// JSON value it is rather than as a string holding its text, so the page reads it once. A stored
// text that is not JSON (a damaged row) goes as null, never into the answer's own text.
Answer entries_page(conversations::Conversation& conversation, ordered_json notice) {
  ordered_json head = conversation_head(conversation);
  head["total"] = conversation.total;
  head["first"] = conversation.first;
  head["notice"] = std::move(notice);
  std::size_t size = 64;
  for (const conversations::Entry& entry : conversation.entries) {
    size += entry.id.size() + entry.role.size() + entry.content.size() + 32;
  }
  Answer answer{true, to_json_text(head)};
  answer.json.pop_back();  // the head's closing brace
  answer.json.reserve(answer.json.size() + size);
  answer.json += R"(,"entries":[)";
  bool later = false;
  for (conversations::Entry& entry : conversation.entries) {
    if (later) answer.json += ',';
    later = true;
    answer.json += R"({"id":)";
    answer.json += to_json_text(ordered_json(std::move(entry.id)));
    answer.json += R"(,"role":)";
    answer.json += to_json_text(ordered_json(std::move(entry.role)));
    answer.json += R"(,"value":)";
    answer.json += json::accept(entry.content) ? entry.content : "null";
    answer.json += '}';
  }
  answer.json += "]}";
  return answer;
}

Result<Work> load_conversation(const Arguments& args) {
  std::string id = QUILLON_TRY(bounded_text(args, "id", kMaxId));
  const std::optional<std::uint64_t> before = QUILLON_TRY(args.optional_count("before"));
  const std::optional<std::uint64_t> last = QUILLON_TRY(args.optional_count("last"));
  if (last && *last < 1) return args.failure("last", "less than 1");
  if (before || last) {
    return Work([id = std::move(id), before, last](conversations::Store& store) {
      auto conversation = store.load_page(id, before, last);
      if (!conversation) return failure(conversation.error());
      return entries_page(*conversation, notice(store));
    });
  }
  return Work([id = std::move(id)](conversations::Store& store) {
    auto conversation = store.load(id);
    if (!conversation) return failure(conversation.error());
    ordered_json entries = ordered_json::array();
    for (conversations::Entry& entry : conversation->entries) {
      entries.push_back(ordered_json{{"id", std::move(entry.id)},
                                     {"role", std::move(entry.role)},
                                     {"content", std::move(entry.content)}});
    }
    ordered_json answer = conversation_head(*conversation);
    answer["entries"] = std::move(entries);
    answer["notice"] = notice(store);
    return success(answer);
  });
}

Result<Work> append_conversation_entries(const Arguments& args) {
  std::string id = QUILLON_TRY(bounded_text(args, "id", kMaxId));
  std::string folder = QUILLON_TRY(bounded_text(args, "folder", kMaxFolder));
  std::string title = QUILLON_TRY(bounded_text(args, "title", kMaxTitle, true));
  auto entries = QUILLON_TRY(entries_argument(args));
  return Work([id = std::move(id), folder = std::move(folder), title = std::move(title),
               entries = std::move(entries)](conversations::Store& store) {
    auto created = store.append(id, folder, title, entries);
    if (!created) return failure(created.error());
    return success(ordered_json{{"created", *created}, {"notice", notice(store)}});
  });
}

Result<Work> replace_conversation_entry(const Arguments& args) {
  std::string id = QUILLON_TRY(bounded_text(args, "id", kMaxId));
  auto entry = QUILLON_TRY(entry_argument(args));
  return Work([id = std::move(id), entry = std::move(entry)](conversations::Store& store) {
    return status_or_null(store.replace(id, entry));
  });
}

Result<Work> rename_conversation(const Arguments& args) {
  std::string id = QUILLON_TRY(bounded_text(args, "id", kMaxId));
  std::string title = QUILLON_TRY(bounded_text(args, "title", kMaxTitle, true));
  return Work([id = std::move(id), title = std::move(title)](conversations::Store& store) {
    return status_or_null(store.rename(id, title));
  });
}

Result<Work> delete_conversation(const Arguments& args) {
  std::string id = QUILLON_TRY(bounded_text(args, "id", kMaxId));
  return Work([id = std::move(id)](conversations::Store& store) {
    return status_or_null(store.remove(id));
  });
}

Result<Work> delete_conversations(const Arguments& args) {
  std::optional<std::string> folder = QUILLON_TRY(optional_folder(args));
  return Work([folder = std::move(folder)](conversations::Store& store) {
    return status_or_null(folder ? store.remove_all(*folder) : store.remove_all(std::nullopt));
  });
}

Result<Work> search_conversations(const Arguments& args) {
  std::string query = QUILLON_TRY(bounded_text(args, "query", kMaxQuery));
  std::optional<std::string> folder = QUILLON_TRY(optional_folder(args));
  const std::uint64_t limit = QUILLON_TRY(limit_in(args, kDefaultMatches, kMaxMatches));
  return Work(
      [query = std::move(query), folder = std::move(folder), limit](conversations::Store& store) {
        auto found =
            folder ? store.search(query, *folder, limit) : store.search(query, std::nullopt, limit);
        if (!found) return failure(found.error());
        ordered_json matches = ordered_json::array();
        for (conversations::Match& match : *found) {
          matches.push_back(ordered_json{{"conversation", std::move(match.conversation)},
                                         {"folder", std::move(match.folder)},
                                         {"title", std::move(match.title)},
                                         {"entry", std::move(match.entry)},
                                         {"snippet", std::move(match.snippet)}});
        }
        return success(ordered_json{{"matches", std::move(matches)}, {"notice", notice(store)}});
      });
}

}  // namespace

void register_conversation_group(Dispatcher& dispatcher, WorkerQueue& worker,
                                 conversations::Store& store) {
  const struct {
    const char* name;
    Result<Work> (*decode)(const Arguments&);
  } commands[] = {
      {"list_conversations", list_conversations},
      {"load_conversation", load_conversation},
      {"append_conversation_entries", append_conversation_entries},
      {"replace_conversation_entry", replace_conversation_entry},
      {"rename_conversation", rename_conversation},
      {"delete_conversation", delete_conversation},
      {"delete_conversations", delete_conversations},
      {"search_conversations", search_conversations},
  };
  CommandTable table;
  for (const auto& command : commands) {
    table.emplace(command.name, on_worker(worker, store, command.decode));
  }
  dispatcher.register_group("conversations", std::move(table));
}

void finish_conversation_writes(WorkerQueue& worker) {
  // Shared with the job: a disk that hangs must not hold the program's end for good, so the wait
  // gives up, and the job may run after this has returned.
  auto reached = std::make_shared<std::promise<void>>();
  std::future<void> done = reached->get_future();
  worker.submit({std::nullopt,
                 [reached](std::stop_token) {
                   reached->set_value();
                   return success(nullptr);
                 },
                 success(nullptr), [](Answer) {}});
  done.wait_for(std::chrono::seconds(10));
}

}  // namespace quillon::bridge
