// The page script the program carries is the file in the source tree, byte for byte.
#include "platform/page_script.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace quillon::platform {
namespace {

TEST(PageScript, EmbeddedBytesAreTheFileBytes) {
  std::ifstream file(QUILLON_PAGE_SCRIPT_FILE, std::ios::binary);
  ASSERT_TRUE(file) << QUILLON_PAGE_SCRIPT_FILE;
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(kPageBridgeScript, bytes);
}

}  // namespace
}  // namespace quillon::platform
