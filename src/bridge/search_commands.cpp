#include "bridge/search_commands.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "project/search.h"

namespace quillon::bridge {
namespace {

using nlohmann::ordered_json;

Result<bool> optional_flag(const Arguments& args, std::string_view key, bool absent) {
  const nlohmann::json* value = QUILLON_TRY(args.optional_member(key));
  if (value == nullptr || value->is_null()) return absent;
  if (!value->is_boolean()) return args.failure(key, type_mismatch(*value, "a boolean"));
  return value->get<bool>();
}

Answer results_answer(const project::SearchResults& results) {
  ordered_json matches = ordered_json::array();
  for (const project::SearchMatch& match : results.matches) {
    matches.push_back(ordered_json{{"path", match.path},
                                   {"line", match.line},
                                   {"column", match.column},
                                   {"text", match.text}});
  }
  return success(ordered_json{{"matches", std::move(matches)},
                              {"truncated", results.truncated},
                              {"filesSearched", results.files_searched},
                              {"filesSkipped", results.files_skipped}});
}

Result<project::SearchRequest> decode_request(const Arguments& args) {
  project::SearchRequest request;
  request.root = QUILLON_TRY(args.text("root"));
  request.path = QUILLON_TRY(args.optional_text("path"));
  request.query = QUILLON_TRY(args.text("query"));
  request.case_sensitive = QUILLON_TRY(optional_flag(args, "caseSensitive", false));
  request.max_results =
      QUILLON_TRY(args.optional_count("maxResults")).value_or(project::kDefaultSearchResults);
  request.max_depth = QUILLON_TRY(args.optional_count("maxDepth"));
  QUILLON_TRY(project::check_search_request(request));
  return request;
}

}  // namespace

void register_search_commands(Dispatcher& dispatcher, WorkerQueue& searches) {
  dispatcher.register_granted_command(
      "search_project_files", answer_later([&searches](const Arguments& args) -> Result<Later> {
        project::SearchRequest request = QUILLON_TRY(decode_request(args));
        const std::optional<std::uint64_t> id = QUILLON_TRY(args.optional_count("id"));
        return Later([&searches, request = std::move(request), id](Reply reply) mutable {
          searches.submit({id,
                           [request = std::move(request)](std::stop_token stop) {
                             auto results = project::search_project_files(request, stop);
                             return results ? results_answer(*results) : failure(results.error());
                           },
                           failure(project::kSearchCancelled), std::move(reply)});
        });
      }));
  dispatcher.register_granted_command(
      "cancel_search", answer_now([&searches](const Arguments& args) -> Result<Answer> {
        const std::uint64_t id = QUILLON_TRY(args.count("id"));
        searches.cancel(id);
        return success(nullptr);
      }));
}

}  // namespace quillon::bridge
