// The project search over real trees: where a match is reported, which files are searched,
// skipped or left out as the listing and the read decide, the bounds, and the failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "project/file_io.h"
#include "project/search.h"
#include "project_test_support.h"

namespace quillon::project {
namespace {

using testing::TempTree;

// Matches as "path:line:column:text" lines, then the counts; or the error.
std::string describe(const Result<SearchResults>& result) {
  if (!result) return "error: " + result.error();
  std::string text;
  for (const SearchMatch& match : result->matches) {
    text += match.path + ":" + std::to_string(match.line) + ":" + std::to_string(match.column) +
            ":" + match.text + "\n";
  }
  text += "searched " + std::to_string(result->files_searched) + ", skipped " +
          std::to_string(result->files_skipped) + (result->truncated ? ", truncated" : "");
  return text;
}

SearchRequest request(const TempTree& tree, std::string query) {
  SearchRequest made;
  made.root = tree.path("app");
  made.query = std::move(query);
  return made;
}

struct PositionCase {
  const char* name;
  std::string content;
  std::string query;
  bool case_sensitive;
  std::string expected;  // the matches of a.txt, as describe() writes them
};

void PrintTo(const PositionCase& test, std::ostream* out) { *out << test.name; }

class SearchPositions : public ::testing::TestWithParam<PositionCase> {};

TEST_P(SearchPositions, ReportsLineColumnAndText) {
  const PositionCase& test = GetParam();
  TempTree tree;
  tree.write("app/a.txt", test.content);
  SearchRequest made = request(tree, test.query);
  made.case_sensitive = test.case_sensitive;
  EXPECT_EQ(describe(search_project_files(made)), test.expected + "searched 1, skipped 0");
}

const std::string kLong(1000, 'x');
// 600 two-byte characters: any cut in the middle of one would be found.
std::string two_byte_run(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\xC3\xA9";
  return text;
}

const PositionCase kPositionCases[] = {
    {"FirstByteOfALine", "needle here\n", "needle", true, "a.txt:1:1:needle here\n"},
    {"MiddleOfALine", "a needle b\n", "needle", true, "a.txt:1:3:a needle b\n"},
    {"LastBytesOfALineAndOfTheFile", "one\nthe end needle", "needle", true,
     "a.txt:2:9:the end needle\n"},
    {"ColumnsCountBytesOfCharactersBefore", "h\xC3\xA9llo \xE2\x82\xAC needle\n", "needle", true,
     "a.txt:1:12:h\xC3\xA9llo \xE2\x82\xAC needle\n"},
    {"LineEndsAreNotText", "x\r\nneedle\r\n\r\nneedle", "needle", true,
     "a.txt:2:1:needle\na.txt:4:1:needle\n"},
    {"EveryMatchOfALineWithoutOverlap", "aaaaa\n", "aa", true,
     "a.txt:1:1:aaaaa\na.txt:1:3:aaaaa\n"},
    {"AsciiLettersInEitherCase", "NeEdLe\nneedle\nNEEDLE\n", "nEEDLE", false,
     "a.txt:1:1:NeEdLe\na.txt:2:1:needle\na.txt:3:1:NEEDLE\n"},
    {"CaseSensitiveMatchesOnlyItsCase", "NeEdLe\nneedle\n", "needle", true, "a.txt:2:1:needle\n"},
    // Only ASCII letters fold: "@" and "`" differ by the same bit as "A" and "a".
    {"NoFoldingBeyondAsciiLetters", "\xC3\x89t\xC3\xA9 @x `x [y {y\n", "\xC3\xA9t\xC3\xA9", false,
     ""},
    {"NoFoldingOfNeighboursOfLetters", "@x `x [y {y\n", "`x", false, "a.txt:1:4:@x `x [y {y\n"},
    {"AnInvalidUtf8LineIsSkipped", "ok needle\nbad \xFF needle\nneedle again", "needle", true,
     "a.txt:1:4:ok needle\na.txt:3:1:needle again\n"},
    {"ALineEndInTheQueryMatchesNothing", "needle\nneedle\n", "needle\nneedle", true, ""},
    {"ALongLineShowsThe300BytesAroundTheMatch", kLong + "needle" + kLong, "needle", true,
     "a.txt:1:1001:" + std::string(147, 'x') + "needle" + std::string(147, 'x') + "\n"},
    {"AMatchNearTheStartShowsTheStart", "ab needle" + kLong, "needle", true,
     "a.txt:1:4:ab needle" + std::string(291, 'x') + "\n"},
    {"AMatchNearTheEndShowsTheEnd", kLong + "needle", "needle", true,
     "a.txt:1:1001:" + std::string(294, 'x') + "needle\n"},
    {"CutsFallBetweenCharacters", two_byte_run(600) + "needle" + two_byte_run(600), "needle", true,
     "a.txt:1:1201:" + two_byte_run(73) + "needle" + two_byte_run(73) + "\n"},
    {"AMatchLongerThanTheTextShowsItsStart", "ab" + std::string(400, 'y') + "c",
     std::string(400, 'y'), true, "a.txt:1:3:" + std::string(300, 'y') + "\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, SearchPositions, ::testing::ValuesIn(kPositionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The scan looks at sixteen places at a time: matches at every offset, across those blocks and in
// the tail, in both case modes, against a plain search of the same bytes.
TEST(SearchScan, FindsWhatAPlainSearchFinds) {
  std::mt19937 random(7);
  std::string content;
  for (int i = 0; i < 20'000; ++i) {
    const int pick = static_cast<int>(random() % 40);
    content += pick == 0 ? '\n' : pick < 4 ? static_cast<char>('A' + pick) : "abcab"[pick % 5];
  }
  TempTree tree;
  tree.write("app/a.txt", content);
  for (const std::string query :
       {"a", "ab", "bca", "aBc", "cabca", "a\nb", "bcabcabcabcabcabcab"}) {
    for (const bool case_sensitive : {true, false}) {
      SCOPED_TRACE(query + (case_sensitive ? " (case)" : " (either case)"));
      if (query.find('\n') != std::string::npos) continue;
      const auto same = [&](char a, char b) {
        const auto fold = [](char c) {
          return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        return case_sensitive ? a == b : fold(a) == fold(b);
      };
      std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
      std::uint64_t line = 1;
      std::size_t line_start = 0;
      for (std::size_t at = 0; at + query.size() <= content.size();) {
        bool found = true;
        for (std::size_t i = 0; i < query.size() && found; ++i)
          found = same(content[at + i], query[i]);
        if (found && content.find('\n', at) >= at + query.size()) {
          expected.emplace_back(line, at - line_start + 1);
          at += query.size();
          continue;
        }
        if (content[at] == '\n') {
          ++line;
          line_start = at + 1;
        }
        ++at;
      }
      SearchRequest made = request(tree, query);
      made.case_sensitive = case_sensitive;
      made.max_results = kMaxSearchResults;
      const auto found = search_project_files(made);
      ASSERT_TRUE(found) << found.error();
      std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
      for (const SearchMatch& match : found->matches) got.emplace_back(match.line, match.column);
      const std::size_t compared = std::min<std::size_t>(expected.size(), kMaxSearchResults);
      expected.resize(compared);
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(SearchFiles, SearchesTheListedFilesInListingOrderAndCountsTheSkipped) {
  TempTree tree;
  tree.write("outside/secret.txt", "needle outside\n");
  tree.write("app/b.txt", "needle in b\n");
  tree.write("app/a/z.txt", "needle in a/z\n");
  tree.write("app/A.txt", "needle in A\n");
  tree.write("app/none.txt", "nothing here\n");
  tree.write("app/empty.txt", "");
  // Left out by the listing: neither searched nor counted.
  tree.write("app/.env", "needle hidden\n");
  tree.write("app/node_modules/m.js", "needle module\n");
  tree.write("app/1/2/3/4/5/deep.txt", "needle too deep\n");
  tree.make_fifo("app/pipe");
  tree.link("pipe", "app/to_pipe");
  // Binary: a NUL within the first 8 KB; one after them does not count.
  tree.write("app/binary.bin", std::string("needle\0", 7));
  tree.write("app/late_nul.txt", std::string(9000, 'x') + std::string("\0\nneedle", 8));
  // The read's size limit.
  tree.write("app/limit.txt", "needle" + std::string(kReadLimitBytes - 6, 'x'));
  tree.write("app/over.txt", "needle" + std::string(kReadLimitBytes - 5, 'x'));
  tree.write("app/huge.txt", "needle" + std::string(5'000'000, 'x'));
  // Links: inside (relative and absolute) are searched under their own names; outside skipped.
  tree.link("b.txt", "app/link_in.txt");
  tree.link(tree.path("app/a/z.txt"), "app/link_absolute_in.txt");
  tree.link("../outside/secret.txt", "app/link_out.txt");
  tree.link(tree.path("outside"), "app/folder_out");
  // Not UTF-8 as a name: the listing shows it with a replacement character, so no read reaches it.
  tree.write("app/bad\xFFname.txt", "needle in a name that is not UTF-8\n");

  SearchRequest made = request(tree, "needle");
  made.max_depth = 4;
  EXPECT_EQ(describe(search_project_files(made)),
            "A.txt:1:1:needle in A\n"
            "a/z.txt:1:1:needle in a/z\n"
            "b.txt:1:1:needle in b\n"
            "late_nul.txt:2:1:needle\n"
            "limit.txt:1:1:needle" +
                std::string(kMatchTextBytes - 6, 'x') +
                "\n"
                "link_absolute_in.txt:1:1:needle in a/z\n"
                "link_in.txt:1:1:needle in b\n"
                "searched 9, skipped 6");
}

TEST(SearchFiles, StopsAfterMaxResultsAndSaysSo) {
  TempTree tree;
  tree.write("app/a.txt", "x\nx\n");
  tree.write("app/b.txt", "x\n");
  const struct {
    std::uint64_t max_results;
    std::string expected;
  } cases[] = {
      {1, "a.txt:1:1:x\nsearched 1, skipped 0, truncated"},
      {2, "a.txt:1:1:x\na.txt:2:1:x\nsearched 2, skipped 0, truncated"},
      {3, "a.txt:1:1:x\na.txt:2:1:x\nb.txt:1:1:x\nsearched 2, skipped 0"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.max_results);
    SearchRequest made = request(tree, "x");
    made.max_results = test.max_results;
    EXPECT_EQ(describe(search_project_files(made)), test.expected);
  }
}

TEST(SearchFiles, APathSearchesOnlyThatFolderAndStaysInTheProject) {
  TempTree tree;
  tree.write("app/src/lib/a.txt", "needle\n");
  tree.write("app/src/b.txt", "needle\n");
  tree.write("app/c.txt", "needle\n");
  tree.write("outside/d.txt", "needle\n");
  tree.link("src", "app/src_link");
  tree.link("../outside", "app/out_link");
  const struct {
    std::string path;
    std::optional<std::uint64_t> max_depth;
    std::string expected;
  } cases[] = {
      {"src", std::nullopt,
       "src/b.txt:1:1:needle\nsrc/lib/a.txt:1:1:needle\nsearched 2, skipped 0"},
      {"src/", 0, "src/b.txt:1:1:needle\nsearched 1, skipped 0"},
      {"./src/lib", std::nullopt, "src/lib/a.txt:1:1:needle\nsearched 1, skipped 0"},
      {"", 0, "c.txt:1:1:needle\nsearched 1, skipped 0"},
      // Through a link inside the project, the files are named where they are.
      {"src_link/lib", std::nullopt, "src/lib/a.txt:1:1:needle\nsearched 1, skipped 0"},
      {"..", std::nullopt, "error: Path escapes project folder"},
      {"src/../../outside", std::nullopt, "error: Path escapes project folder"},
      {"out_link", std::nullopt, "error: Path escapes project folder"},
      {tree.path("app/src"), std::nullopt, "error: Invalid path"},
      {"missing", std::nullopt, "error: File not found: No such file or directory (os error 2)"},
      {"c.txt", std::nullopt, "error: Not a directory (os error 20)"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    SearchRequest made = request(tree, "needle");
    made.path = test.path;
    made.max_depth = test.max_depth;
    EXPECT_EQ(describe(search_project_files(made)), test.expected);
  }
}

TEST(SearchFiles, RefusesWhatItCannotSearch) {
  TempTree tree;
  tree.write("app/a.txt", "x\n");
  const struct {
    const char* name;
    std::string root;
    std::string query;
    std::uint64_t max_results;
    std::string expected;
  } cases[] = {
      {"empty query", "app", "", 200, "error: Search text is empty"},
      {"NUL", "app", std::string("a\0b", 3), 200, "error: Search text contains a NUL byte"},
      {"501 bytes", "app", std::string(501, 'x'), 200,
       "error: Search text is too long (max 500 bytes)"},
      {"500 bytes", "app", std::string(500, 'x'), 200, "searched 1, skipped 0"},
      {"no results asked", "app", "x", 0, "error: maxResults must be from 1 to 2000"},
      {"too many results asked", "app", "x", 2001, "error: maxResults must be from 1 to 2000"},
      {"missing root", "missing", "x", 200,
       "error: Invalid project folder: No such file or directory (os error 2)"},
      {"root is a file", "app/a.txt", "x", 200, "error: Not a directory (os error 20)"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    SearchRequest made = request(tree, test.query);
    made.root = tree.path(test.root);
    made.max_results = test.max_results;
    EXPECT_EQ(describe(search_project_files(made)), test.expected);
  }
}

TEST(SearchFiles, EndsWhenAskedToStop) {
  TempTree tree;
  tree.write("app/a.txt", "needle\n");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(describe(search_project_files(request(tree, "needle"), stop.get_token())),
            "error: Search cancelled");
}

}  // namespace
}  // namespace quillon::project
