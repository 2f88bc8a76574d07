// The application context: what start-up refuses, and the thread it is built on.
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

TEST(StartupContext, IsBuiltOnANamedThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  std::string name;
  bool ran = false;
  auto status = run_on_context_thread([&] {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    ran = true;
  });
  ASSERT_TRUE(status.ok()) << status.error();
  // The caller waits for the job: by now it has run.
  EXPECT_TRUE(ran);
  EXPECT_GE(stack, std::size_t{8} * 1024 * 1024);
  EXPECT_EQ(name, "build-context");
}

}  // namespace
}  // namespace quillon::startup
