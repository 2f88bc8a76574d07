// The application context: what start-up refuses, and what the thread it is built on allows.
#include <alloca.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "startup/context.h"

namespace quillon::startup {
namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, text.size(),
      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(StartupContext, RefusesABuildThatCannotServeTheDocument) {
  const auto script = compress("console.log(1)");
  const std::array<std::uint8_t, 3> corrupt{1, 2, 3};
  struct Case {
    const char* name;
    std::vector<assets::StoredAsset> stored;
  } cases[] = {
      {"no assets at all", {}},
      {"a script but no document", {{"/assets/index.js", script}}},
      {"a document that does not decompress", {{"/index.html", corrupt}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    assets::AssetTable table{test.stored, {}};
    auto context = build_context(table, {"quillon"}, "");
    ASSERT_FALSE(context.ok());
    EXPECT_EQ(context.error().rfind("the embedded UI has no document: ", 0), 0u) << context.error();
  }
}

TEST(StartupContext, ServesTheEmbeddedDocumentOrTheDevelopmentServer) {
  const auto document = compress("<!doctype html><div id=\"root\"></div>");
  const std::vector<assets::StoredAsset> stored{{"/index.html", document}};
  assets::AssetTable table{stored, {}};
  setenv("XDG_DATA_HOME", "/tmp/quillon-context-test-data", 1);

  auto embedded = build_context(table, {"quillon", "quillon://auth/callback?code=1"}, "");
  ASSERT_TRUE(embedded.ok()) << embedded.error();
  EXPECT_EQ(embedded->start_url, "app://localhost/");
  EXPECT_EQ(embedded->allowed_origins, std::vector<std::string>{"app://localhost"});
  EXPECT_EQ(embedded->data_directory, "/tmp/quillon-context-test-data/dev.quillon.desktop");
  EXPECT_FALSE(embedded->automation_requested);

  auto development = build_context(table, {"quillon", "--automation"}, "http://127.0.0.1:1420/");
  ASSERT_TRUE(development.ok()) << development.error();
  EXPECT_EQ(development->start_url, "http://127.0.0.1:1420/");
  EXPECT_EQ(development->allowed_origins,
            (std::vector<std::string>{"app://localhost", "http://127.0.0.1:1420"}));
  EXPECT_TRUE(development->automation_requested);
}

// Writes one byte on every page of a block of `bytes` taken from the calling thread's stack, so
// that the stack really reaches that deep; gives the count of bytes reached.
[[gnu::noinline]] std::size_t reach_down_the_stack(std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  volatile char* block = static_cast<volatile char*>(alloca(bytes));
  std::size_t reached = 0;
  for (std::size_t offset = 0; offset < bytes; offset += kPage) {
    block[offset] = 1;
    reached += kPage;
  }
  return reached;
}

// What the context thread is for: building the context may need far more stack than a thread
// gets by default. With the default for new threads cut to 1 MiB, a job that takes 6 MiB of stack
// still runs to its end, and the caller holds its result when run_on_context_thread returns.
TEST(StartupContext, ItsThreadCarriesAJobTooDeepForADefaultThread) {
  constexpr std::size_t kMebibyte = 1024 * 1024;
  pthread_attr_t original;
  ASSERT_EQ(pthread_getattr_default_np(&original), 0);
  pthread_attr_t small;
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, kMebibyte);
  ASSERT_EQ(pthread_setattr_default_np(&small), 0);
  pthread_attr_destroy(&small);

  std::size_t reached = 0;
  const Status status =
      run_on_context_thread([&] { reached = reach_down_the_stack(6 * kMebibyte); });

  pthread_setattr_default_np(&original);
  pthread_attr_destroy(&original);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(reached, 6 * kMebibyte);
}

}  // namespace
}  // namespace quillon::startup
