// The project search: a literal text over exactly the files the listing gives, each opened as a
// file read opens it, with the matches in listing order and then in line order.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quillon::project {

inline constexpr std::size_t kMaxSearchQueryBytes = 500;
inline constexpr std::uint64_t kDefaultSearchResults = 200;
inline constexpr std::uint64_t kMaxSearchResults = 2'000;
// A file with a NUL byte this near its start is taken as binary and left out.
inline constexpr std::size_t kBinarySniffBytes = 8 * 1024;
// The most of a line a match shows.
inline constexpr std::size_t kMatchTextBytes = 300;

inline constexpr std::string_view kSearchCancelled = "Search cancelled";

struct SearchRequest {
  std::string root;
  // A folder relative to the root: only it is searched, to max_depth below it.
  std::optional<std::string> path;
  std::string query;
  // Otherwise ASCII letters match either case; other characters match only themselves.
  bool case_sensitive = false;
  std::uint64_t max_results = kDefaultSearchResults;
  std::optional<std::uint64_t> max_depth;
};

struct SearchMatch {
  std::string path;
  std::uint64_t line;    // from 1
  std::uint64_t column;  // from 1, in bytes of the whole line
  // The line without its line end, cut to kMatchTextBytes around the match at character
  // boundaries, the match whole when it fits.
  std::string text;
};

struct SearchResults {
  std::vector<SearchMatch> matches;
  // More matches were found than max_results; the search stopped at the first one beyond.
  bool truncated = false;
  std::uint64_t files_searched = 0;
  // Listed files left out: over the read size limit, binary, or refused by the read's open
  // (links leading outside the project, say).
  std::uint64_t files_skipped = 0;
};

// The failure of a query or a result count the search refuses, before any file is touched.
Status check_search_request(const SearchRequest& request);

// Every match of the query, not overlapping, in lines that are valid UTF-8. Fails with
// kSearchCancelled once `stop` is requested, and as the listing fails.
Result<SearchResults> search_project_files(const SearchRequest& request, std::stop_token stop = {});

}  // namespace quillon::project
