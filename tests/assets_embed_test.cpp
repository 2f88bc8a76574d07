// Runs the real embed-assets tool on small UI builds and reads back the source it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/assets.h"

namespace quillon::assets {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kHashOfAbc = "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='";
const std::string kHashOfHelloWorld = "'sha256-uU0nuZNNPgilLlLX2n2r+sSE7+N6U4DukIj3rOLvzek='";
const std::string kHashOfNothing = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

class TempDir {
 public:
  TempDir() {
    std::string pattern = testing::TempDir() + "quillon-embed-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? "'\\''"s : std::string(1, c);
  return out + "'";
}

struct ToolRun {
  int exit_code;
  std::string error_output;
};

ToolRun run_tool(const TempDir& scratch, const fs::path& dist, const fs::path& output) {
#ifdef QUILLON_EMBED_ASSETS_TOOL
  const fs::path errors = scratch.path() / "stderr.txt";
  const std::string command = shell_quote(QUILLON_EMBED_ASSETS_TOOL) + " " +
                              shell_quote(dist.string()) + " " + shell_quote(output.string()) +
                              " 2>" + shell_quote(errors.string());
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(errors)};
#else
  (void)scratch, (void)dist, (void)output;
  return {-1, "built without the embed-assets tool"};
#endif
}

#ifdef QUILLON_EMBED_ASSETS_TOOL
#define REQUIRE_TOOL()
#else
#define REQUIRE_TOOL() GTEST_SKIP() << "this build does not define QUILLON_EMBED_ASSETS_TOOL"
#endif

// Reads a string literal as the tool writes it: \" \\ and three-digit octal escapes.
std::string read_literal(std::string_view text, std::size_t& pos) {
  std::string out;
  pos = text.find('"', pos) + 1;
  while (text[pos] != '"') {
    if (text[pos] != '\\') {
      out += text[pos++];
    } else if (text[pos + 1] == '"' || text[pos + 1] == '\\') {
      out += text[pos + 1];
      pos += 2;
    } else {
      out += static_cast<char>(std::stoi(std::string(text.substr(pos + 1, 3)), nullptr, 8));
      pos += 4;
    }
  }
  ++pos;
  return out;
}

// What the generated source defines, read back without compiling it.
struct Generated {
  std::vector<std::string> keys;
  std::vector<std::string> compressed;  // in the order of `keys`
  std::vector<std::string> hashes;

  // A table over this object's bytes, as the compiled source would define it.
  AssetTable table() {
    assets_.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      assets_.push_back(
          {keys[i],
           {reinterpret_cast<const std::uint8_t*>(compressed[i].data()), compressed[i].size()}});
    }
    return AssetTable{assets_, {}};
  }

 private:
  std::vector<StoredAsset> assets_;
};

std::string array_bytes(std::string_view source, const std::string& name) {
  std::string out;
  std::size_t pos = source.find("constexpr std::uint8_t " + name + "[] = {");
  if (pos == std::string_view::npos) return out;
  const std::size_t end = source.find("};", pos);
  while ((pos = source.find("0x", pos)) < end) {
    out += static_cast<char>(std::stoi(std::string(source.substr(pos + 2, 2)), nullptr, 16));
    pos += 4;
  }
  return out;
}

Generated parse(std::string_view source) {
  Generated generated;
  std::size_t pos = source.find("constexpr StoredAsset kAssets[] = {");
  std::size_t end = source.find("};", pos);
  while ((pos = source.find("{\"", pos)) < end) {
    generated.keys.push_back(read_literal(source, pos));
    const std::size_t name = source.find("kAsset", pos);
    const std::size_t name_end = source.find('}', name);
    generated.compressed.push_back(
        array_bytes(source, std::string(source.substr(name, name_end - name))));
  }
  pos = source.find("constexpr std::string_view kScriptHashes[] = {");
  if (pos == std::string_view::npos) return generated;
  end = source.find("};", pos);
  while ((pos = source.find('"', pos)) < end) generated.hashes.push_back(read_literal(source, pos));
  return generated;
}

const std::string kIndex =
    "<!doctype html>\n<html><head>\n"
    "<script type=\"module\" crossorigin src=\"./assets/app.js\"></script>\n"
    "<!-- <script>commented out</script> -->\n"
    "<SCRIPT data-x='a>b'>hello world</SCRIPT>\n"
    "<scripts>not a script</scripts>\n"
    "</head><body><div id=\"root\"></div></body></html>\n";
const std::string kLogo = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR\xFF\xFE\0\x01"s;

TEST(EmbedAssetsTool, WritesEveryFileOfTheBuildWithItsScriptHashes) {
  REQUIRE_TOOL();
  TempDir scratch;
  const fs::path dist = scratch.path() / "dist";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"/assets/app.js", "abc"},
      {"/assets/empty.txt", ""},
      {"/assets/logo.png", kLogo},
      {"/index.html", kIndex},
      {"/nested/deeper/notes.txt", std::string(100'000, 'n')},
      {"/we\"ird \\ \xC3\xA9.txt", "odd name"},
  };
  for (const auto& [key, bytes] : files) write_file(dist / key.substr(1), bytes);
  const fs::path output = scratch.path() / "out" / "embedded.cpp";

  const ToolRun run = run_tool(scratch, dist, output);
  ASSERT_EQ(run.exit_code, 0) << run.error_output;
  const std::string source = read_file(output);
  Generated generated = parse(source);

  std::vector<std::string> expected_keys;
  for (const auto& file : files) expected_keys.push_back(file.first);
  EXPECT_EQ(generated.keys, expected_keys);  // byte order of the keys
  const AssetTable table = generated.table();
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    const Result<Asset> asset = get_asset(table, key);
    ASSERT_TRUE(asset.ok()) << asset.error();
    EXPECT_EQ(asset->bytes, bytes);
  }
  EXPECT_EQ(get_asset(table, "/we%22ird%20%5C%20%C3%A9.txt")->bytes, "odd name");

  // The script file, then the one inline script; the referenced and the commented-out scripts
  // add nothing.
  EXPECT_EQ(generated.hashes, (std::vector<std::string>{kHashOfAbc, kHashOfHelloWorld}));
  EXPECT_EQ(source.find(kHashOfNothing), std::string::npos);
  EXPECT_NE(source.find("embedded_asset_table()"), std::string::npos);
}

TEST(EmbedAssetsTool, RewritesTheOutputOnlyWhenTheBuildChanged) {
  REQUIRE_TOOL();
  TempDir scratch;
  const fs::path dist = scratch.path() / "dist";
  write_file(dist / "index.html", kIndex);
  write_file(dist / "assets" / "app.js", "abc");
  const fs::path first = scratch.path() / "first.cpp";
  const fs::path second = scratch.path() / "second.cpp";

  ASSERT_EQ(run_tool(scratch, dist, first).exit_code, 0);
  ASSERT_EQ(run_tool(scratch, dist, second).exit_code, 0);
  EXPECT_EQ(read_file(first), read_file(second));

  const fs::file_time_type long_ago = fs::last_write_time(first) - std::chrono::hours(24);
  fs::last_write_time(first, long_ago);
  ASSERT_EQ(run_tool(scratch, dist, first).exit_code, 0);
  EXPECT_EQ(fs::last_write_time(first), long_ago);

  write_file(dist / "assets" / "app.js", "abcd");
  ASSERT_EQ(run_tool(scratch, dist, first).exit_code, 0);
  EXPECT_NE(fs::last_write_time(first), long_ago);
  EXPECT_NE(read_file(first), read_file(second));
  EXPECT_EQ(read_file(first).find(kHashOfAbc), std::string::npos);
  EXPECT_FALSE(fs::exists(scratch.path() / "first.cpp.tmp"));
}

TEST(EmbedAssetsTool, FailsLoudlyWithoutAUsableBuild) {
  REQUIRE_TOOL();
  struct Case {
    std::string_view name;
    void (*prepare)(const fs::path& dist);
    std::string_view message_part;
  };
  const Case cases[] = {
      {"missing folder", [](const fs::path&) {}, "not found"},
      {"no index.html", [](const fs::path& dist) { write_file(dist / "assets" / "app.js", "abc"); },
       "index.html"},
      {"index.html is a folder",
       [](const fs::path& dist) { fs::create_directories(dist / "index.html"); }, "index.html"},
      {"a file instead of a folder", [](const fs::path& dist) { write_file(dist, kIndex); },
       "not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const fs::path dist = scratch.path() / "dist";
    c.prepare(dist);
    const fs::path output = scratch.path() / "embedded.cpp";

    const ToolRun run = run_tool(scratch, dist, output);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.error_output.find(dist.string()), std::string::npos) << run.error_output;
    EXPECT_NE(run.error_output.find(c.message_part), std::string::npos) << run.error_output;
    EXPECT_FALSE(fs::exists(output));
  }
}

}  // namespace
}  // namespace quillon::assets
