// QUILLON_TRY: the value of a success, or the enclosing function's early return of the error.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace quillon {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return make_error(std::string("not a digit: ") + c);
  return c - '0';
}

Status check_even(int n) {
  if (n % 2 != 0) return make_error(std::to_string(n) + " is odd");
  return ok_status();
}

// Both kinds of TRY in one function, with a trail of how far it got.
Result<std::string> double_even_digit(char c, std::vector<std::string>& trail) {
  const int digit = QUILLON_TRY(parse_digit(c));
  trail.push_back("parsed");
  QUILLON_TRY(check_even(digit));
  trail.push_back("checked");
  return std::to_string(digit * 2);
}

TEST(ResultTry, GivesTheValueOrReturnsTheErrorAtOnce) {
  const struct {
    char input;
    std::string outcome;
    std::vector<std::string> trail;
  } cases[] = {
      {'4', "ok: 8", {"parsed", "checked"}},
      {'x', "error: not a digit: x", {}},
      {'3', "error: 3 is odd", {"parsed"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.input);
    std::vector<std::string> trail;
    const auto result = double_even_digit(test.input, trail);
    EXPECT_EQ(result.ok() ? "ok: " + *result : "error: " + result.error(), test.outcome);
    EXPECT_EQ(trail, test.trail);
  }
}

Result<std::unique_ptr<int>> boxed(int n, int& calls) {
  ++calls;
  return std::make_unique<int>(n);
}

Result<int> unbox(int n, int& calls) {
  std::unique_ptr<int> box = QUILLON_TRY(boxed(n, calls));
  return *box + 1;
}

TEST(ResultTry, EvaluatesOnceAndMovesTheValueOut) {
  int calls = 0;
  const auto result = unbox(41, calls);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 42);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quillon
