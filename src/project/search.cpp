// The project search: the listing's files, each opened as a read opens it, scanned for a literal.
#include "project/search.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/os_error.h"
#include "common/utf8.h"
#include "project/file_io.h"
#include "project/handles.h"
#include "project/listing.h"
#include "project/paths.h"

namespace quillon::project {
namespace {

using detail::UniqueFd;

constexpr unsigned char fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

constexpr bool is_letter(unsigned char c) { return fold(c) >= 'a' && fold(c) <= 'z'; }

// How often a byte turns up in source code, roughly, from 0 (rare) to 255 (everywhere): the
// scan looks for the query's two rarest bytes, so that it stops at few places that fail.
constexpr std::array<std::uint8_t, 256> kByteFrequency = [] {
  std::array<std::uint8_t, 256> rank{};
  const auto set = [&rank](std::string_view bytes, std::uint8_t value) {
    for (const char c : bytes) rank[static_cast<unsigned char>(c)] = value;
  };
  for (int c = 0; c < 256; ++c) rank[c] = c >= 0x20 && c < 0x7F ? 80 : 10;
  for (int c = 'A'; c <= 'Z'; ++c) rank[c] = 100;
  set("0123456789", 110);
  set("jqz", 70);
  set("kx", 110);
  set("bfgvwy", 160);
  set("cdhlmpu", 190);
  set("ainors", 220);
  set("t", 235);
  set("e", 245);
  set("{}[]/*-+<>", 140);
  set("(),.;:=_\"'", 170);
  set("\r", 60);
  set("\t", 200);
  set("\n", 230);
  set(" ", 255);
  return rank;
}();

// Finds a literal, as bytes or with ASCII letters in either case. Candidates are the places
// where two of the query's rarest bytes stand at their distance; each is then compared whole.
class LiteralFinder {
 public:
  LiteralFinder(std::string_view query, bool case_sensitive)
      : query_(query), case_sensitive_(case_sensitive) {
    if (!case_sensitive_) {
      for (char& c : query_) c = static_cast<char>(fold(static_cast<unsigned char>(c)));
    }
    const auto rank = [&](std::size_t at) {
      const auto c = static_cast<unsigned char>(query_[at]);
      // A letter found in either case turns up about twice as often.
      return kByteFrequency[c] + (!case_sensitive_ && is_letter(c) ? 10 : 0);
    };
    for (std::size_t at = 1; at < query_.size(); ++at) {
      if (rank(at) < rank(first_)) first_ = at;
    }
    second_ = first_ == 0 && query_.size() > 1 ? 1 : 0;
    for (std::size_t at = 0; at < query_.size(); ++at) {
      if (at != first_ && rank(at) < rank(second_)) second_ = at;
    }
    if (query_.size() == 1) second_ = first_;
  }

  // Where the first match at or after `from` starts, or npos.
  std::size_t find(std::string_view text, std::size_t from) const {
    const std::size_t length = query_.size();
    if (text.size() < length) return std::string_view::npos;
    const std::size_t last_start = text.size() - length;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t at = from;
#if defined(__SSE2__)
    // 16 candidate starts at a time: both bytes must stand at their offsets.
    const std::size_t reach = std::max(first_, second_) + 16;
    if (text.size() >= reach) {
      const Probe first = probe(first_);
      const Probe second = probe(second_);
      for (; at <= text.size() - reach; at += 16) {
        auto hits = static_cast<unsigned>(first.hits(bytes + at + first_) &
                                          second.hits(bytes + at + second_));
        while (hits != 0) {
          const std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(hits));
          hits &= hits - 1;
          if (start <= last_start && matches_at(bytes + start)) return start;
        }
      }
    }
#endif
    for (; at <= last_start; ++at) {
      if (matches_at(bytes + at)) return at;
    }
    return std::string_view::npos;
  }

  std::size_t size() const { return query_.size(); }

 private:
#if defined(__SSE2__)
  // The 16 places in a row that hold one byte of the query, as bits.
  struct Probe {
    __m128i byte;
    __m128i case_bit;
    int hits(const unsigned char* at) const {
      const __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(loaded, case_bit), byte));
    }
  };
  // A letter found in either case: its upper case differs only by the bit 0x20.
  Probe probe(std::size_t at) const {
    const auto c = static_cast<unsigned char>(query_[at]);
    const bool either_case = !case_sensitive_ && is_letter(c);
    return Probe{_mm_set1_epi8(static_cast<char>(c)), _mm_set1_epi8(either_case ? 0x20 : 0)};
  }
#endif

  bool matches_at(const unsigned char* at) const {
    const auto* query = reinterpret_cast<const unsigned char*>(query_.data());
    if (case_sensitive_) return std::memcmp(at, query, query_.size()) == 0;
    for (std::size_t i = 0; i < query_.size(); ++i) {
      if (fold(at[i]) != query[i]) return false;
    }
    return true;
  }

  std::string query_;
  bool case_sensitive_;
  std::size_t first_ = 0;
  std::size_t second_ = 0;
};

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The part of `line` a match shows: all of it when it fits, else kMatchTextBytes at most with the
// match in the middle (whole when it fits), cut at character boundaries.
std::string_view excerpt(std::string_view line, std::size_t start, std::size_t length) {
  if (line.size() <= kMatchTextBytes) return line;
  length = std::min(length, line.size() - start);
  std::size_t from = start;
  if (length < kMatchTextBytes) {
    const std::size_t before = (kMatchTextBytes - length) / 2;
    from = start > before ? start - before : 0;
    from = std::min(from, line.size() - kMatchTextBytes);
  }
  std::size_t to = std::min(line.size(), from + kMatchTextBytes);
  while (from < start && is_continuation(line[from])) ++from;
  while (to < line.size() && to > from && is_continuation(line[to])) --to;
  return line.substr(from, to - from);
}

// Reads files into one buffer a byte longer than the read limit, so that a file that has grown
// past the limit since it was opened shows as such.
class FileReader {
 public:
  FileReader() : buffer_(std::make_unique_for_overwrite<char[]>(kReadLimitBytes + 1)) {}

  // The whole file, or nothing when it cannot be read or is over the limit by now.
  std::optional<std::string_view> read(int fd) {
    std::size_t filled = 0;
    while (filled <= kReadLimitBytes) {
      const ssize_t count = ::read(fd, buffer_.get() + filled, kReadLimitBytes + 1 - filled);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return std::nullopt;
      if (count == 0) return std::string_view(buffer_.get(), filled);
      filled += static_cast<std::size_t>(count);
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<char[]> buffer_;
};

// The project's files, opened as a read opens them. Most open at once beneath a handle of the
// root, following links only while they stay below it (one call); what that refuses (a link that
// leaves, or an absolute one back in) goes the read's own way, which decides as it decides.
class ProjectFiles {
 public:
  explicit ProjectFiles(std::string canonical_root) : canonical_root_(std::move(canonical_root)) {
    root_ = detail::open_project_folder("/", canonical_root_);
  }

  // The file, when it is a regular file within the read limit that the read would open.
  std::optional<UniqueFd> open(const std::string& relative) {
    if (root_.valid() && beneath_works_) {
      open_how how{};
      how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
      long fd;
      do {
        fd = ::syscall(SYS_openat2, root_.get(), relative.c_str(), &how, sizeof how);
      } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
      if (fd >= 0) {
        UniqueFd file(static_cast<int>(fd));
        struct stat status;
        if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            static_cast<std::uint64_t>(status.st_size) > kReadLimitBytes) {
          return std::nullopt;
        }
        return file;
      }
      if (errno == ENOSYS || errno == EPERM) beneath_works_ = false;
      if (errno != EXDEV && errno != ELOOP && beneath_works_) return std::nullopt;
    }
    auto file = detail::open_for_reading(canonical_root_, relative);
    if (!file) return std::nullopt;
    return std::move(file->fd);
  }

 private:
  std::string canonical_root_;
  UniqueFd root_;
  bool beneath_works_ = true;
};

// The folder searched: the root, or the folder `path` names below it, resolved as a read
// resolves its file.
Result<std::string> folder_to_search(const std::string& canonical_root,
                                     const std::optional<std::string>& path) {
  if (!path) return canonical_root;
  const std::string target = QUILLON_TRY(detail::target_path(canonical_root, *path));
  Result<std::string> canonical = detail::canonicalize(target);
  if (!canonical) return make_error("File not found: " + canonical.error());
  if (!detail::is_within(canonical_root, *canonical)) return detail::path_escapes();
  return canonical;
}

class Search {
 public:
  Search(const SearchRequest& request, SearchResults& results)
      : finder_(request.query, request.case_sensitive),
        spans_lines_(request.query.find('\n') != std::string::npos),
        max_results_(request.max_results),
        results_(results) {}

  // Adds the matches of one file's content; false once more than max_results were found.
  bool scan(const std::string& path, std::string_view content) {
    // A match is a part of one line.
    if (spans_lines_) return true;
    std::uint64_t line_number = 1;
    std::size_t counted_to = 0;
    std::size_t line_start = 0;
    // The line last checked for UTF-8 and what was found, so a line with many matches is
    // checked once.
    std::size_t checked_start = std::string_view::npos;
    bool checked_valid = false;
    for (std::size_t at = finder_.find(content, 0); at != std::string_view::npos;) {
      // Lines are counted only up to the matches, which most files have none of.
      for (const char* newline; (newline = static_cast<const char*>(std::memchr(
                                     content.data() + counted_to, '\n', at - counted_to)));) {
        ++line_number;
        counted_to = static_cast<std::size_t>(newline - content.data()) + 1;
        line_start = counted_to;
      }
      counted_to = at;
      const std::size_t newline = content.find('\n', at);
      std::size_t line_end = newline == std::string_view::npos ? content.size() : newline;
      if (line_end > line_start && content[line_end - 1] == '\r') --line_end;
      const std::string_view line = content.substr(line_start, line_end - line_start);
      if (checked_start != line_start) {
        checked_start = line_start;
        checked_valid = is_valid_utf8(line);
      }
      if (!checked_valid) {
        if (newline == std::string_view::npos) break;
        at = finder_.find(content, newline + 1);
        continue;
      }
      if (results_.matches.size() == max_results_) {
        results_.truncated = true;
        return false;
      }
      const std::size_t column = at - line_start;
      results_.matches.push_back(SearchMatch{path, line_number, column + 1,
                                             std::string(excerpt(line, column, finder_.size()))});
      at = finder_.find(content, at + finder_.size());
    }
    return true;
  }

 private:
  LiteralFinder finder_;
  bool spans_lines_;
  std::uint64_t max_results_;
  SearchResults& results_;
};

}  // namespace

Status check_search_request(const SearchRequest& request) {
  if (request.query.empty()) return make_error("Search text is empty");
  if (request.query.find('\0') != std::string::npos) {
    return make_error("Search text contains a NUL byte");
  }
  if (request.query.size() > kMaxSearchQueryBytes) {
    return make_error("Search text is too long (max 500 bytes)");
  }
  if (request.max_results < 1 || request.max_results > kMaxSearchResults) {
    return make_error("maxResults must be from 1 to 2000");
  }
  return ok_status();
}

Result<SearchResults> search_project_files(const SearchRequest& request, std::stop_token stop) {
  QUILLON_TRY(check_search_request(request));
  const std::string canonical_root = QUILLON_TRY(detail::check_root(request.root));
  const std::string folder = QUILLON_TRY(folder_to_search(canonical_root, request.path));
  std::vector<std::string> listing;
  QUILLON_TRY(detail::collect_files(canonical_root, folder, 0,
                                    request.max_depth.value_or(kDefaultListDepth), listing));
  std::sort(listing.begin(), listing.end());

  SearchResults results;
  Search search(request, results);
  ProjectFiles files(canonical_root);
  FileReader reader;
  for (const std::string& path : listing) {
    if (stop.stop_requested()) return make_error(std::string(kSearchCancelled));
    std::optional<UniqueFd> file = files.open(path);
    std::optional<std::string_view> content;
    if (file) content = reader.read(file->get());
    if (!content ||
        std::memchr(content->data(), '\0', std::min(content->size(), kBinarySniffBytes))) {
      ++results.files_skipped;
      continue;
    }
    ++results.files_searched;
    if (!search.scan(path, *content)) break;
  }
  return results;
}

}  // namespace quillon::project
