// The one-line rendering of an operating-system error that users see in error texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/os_error.h"

namespace quillon {
namespace {

TEST(OsError, DescriptionThenNumber) {
  const struct {
    int error_number;
    std::string_view expected;
  } cases[] = {
      {ENOENT, "No such file or directory (os error 2)"},
      {EACCES, "Permission denied (os error 13)"},
      {ENOSPC, "No space left on device (os error 28)"},
      {EFBIG, "File too large (os error 27)"},
      {EISDIR, "Is a directory (os error 21)"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(os_error_text(test.error_number), test.expected);
  }
}

TEST(OsError, WhatFailedThenDescription) {
  const struct {
    std::string_view what;
    int error_number;
    std::string_view expected;
  } cases[] = {
      {"cannot bind the socket", EADDRINUSE, "cannot bind the socket: Address already in use"},
      {"cannot create a pipe", EMFILE, "cannot create a pipe: Too many open files"},
      {"", ENOENT, ": No such file or directory"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(os_failure_text(test.what, test.error_number), test.expected);
  }
}

// An error number the C library has no text for still names its number.
TEST(OsError, UnknownNumberKeepsItsNumber) {
  const std::string text = os_error_text(99999);
  EXPECT_TRUE(text.ends_with(" (os error 99999)")) << text;
  EXPECT_GT(text.size(), std::string_view(" (os error 99999)").size()) << text;
}

}  // namespace
}  // namespace quillon
