#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"

namespace quillon::assets {
namespace {

using namespace std::string_literals;

constexpr std::string_view kOrigin = "app://localhost";

std::string brotli(std::string_view bytes, int quality = 5) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  const bool ok =
      BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// Owns the keys and stored bytes that an AssetTable only views.
class TableBuilder {
 public:
  // Stores `content` compressed, as the build does.
  TableBuilder& file(std::string key, std::string_view content) {
    return stored(std::move(key), brotli(content));
  }
  // Stores `bytes` as they are, for entries the decoder must refuse.
  TableBuilder& stored(std::string key, std::string bytes) {
    keys_.push_back(std::move(key));
    bytes_.push_back(std::move(bytes));
    return *this;
  }
  AssetTable table() {
    assets_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      assets_.push_back(
          {keys_[i], {reinterpret_cast<const std::uint8_t*>(bytes_[i].data()), bytes_[i].size()}});
    }
    return AssetTable{assets_, {}};
  }

 private:
  std::deque<std::string> keys_;
  std::deque<std::string> bytes_;
  std::vector<StoredAsset> assets_;
};

const std::string kDocument =
    "<!doctype html>\n<html lang=\"en\"><head><script type=\"module\" crossorigin "
    "src=\"./assets/app.js\"></script></head><body><div id=\"root\"></div></body></html>\n";
const std::string kStylesheet = "body { margin: 0; }\n";
const std::string kScript = "console.log('app');\n";
const std::string kPng = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
const std::string kAbout = "<p>about</p>";
const std::string kDocs = "<p>docs</p>";

std::string truncated(std::string stream) { return stream.substr(0, stream.size() / 2); }

// The UI build in small, plus entries that exercise the fallbacks and the decoder's refusals.
TableBuilder ui_build() {
  TableBuilder builder;
  builder.file("/index.html", kDocument)
      .file("/assets/index.css", kStylesheet)
      .file("/assets/app.js", kScript)
      .file("/logo", kPng)
      .file("/about.html", kAbout)
      .file("/docs/index.html", kDocs)
      .stored("/docs", "not a brotli stream at all")
      .stored("/broken.css", truncated(brotli(kStylesheet + kStylesheet + kStylesheet)))
      .stored("/trailing.css", brotli(kStylesheet) + "junk")
      .stored("/empty.css", "");
  return builder;
}

std::optional<std::string> header(const Response& response, std::string_view name) {
  const auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  for (const auto& [key, value] : response.headers) {
    if (lower(key) == lower(name)) return value;
  }
  return std::nullopt;
}

struct ServeCase {
  std::string_view url;
  const std::string& body;
  std::string_view content_type;
};

TEST(AssetServing, AnswersEveryPathOfTheOriginFromTheTable) {
  const ServeCase cases[] = {
      {"app://localhost", kDocument, "text/html"},
      {"app://localhost/", kDocument, "text/html"},
      {"app://localhost/index.html", kDocument, "text/html"},
      {"app://localhost/?from=reload", kDocument, "text/html"},
      {"app://localhost/assets/app.js", kScript, "text/javascript"},
      {"app://localhost/assets/app.js?v=1", kScript, "text/javascript"},
      {"app://localhost/assets/app.js#x", kScript, "text/javascript"},
      {"app://localhost/assets/app.js#x?y", kScript, "text/javascript"},
      {"app://localhost/assets/index.css", kStylesheet, "text/css"},
      {"app://localhost/assets/index.css/", kStylesheet, "text/css"},
      {"app://localhost/assets/index%2Ecss", kStylesheet, "text/css"},
      // Names of no asset get the document; its type still follows the requested name.
      {"app://localhost/settings", kDocument, "text/html"},
      {"app://localhost/missing.png", kDocument, "text/html"},
      {"app://localhost/missing.js", kDocument, "text/javascript"},
      // Fallbacks: name.html, then name/index.html.
      {"app://localhost/about", kAbout, "text/html"},
      {"app://localhost/about/", kAbout, "text/html"},
      {"app://localhost/docs", kDocs, "text/html"},  // the stored "/docs" does not decompress
      {"app://localhost/docs/", kDocs, "text/html"},
      // Entries that do not decompress to one whole stream count as missing.
      {"app://localhost/broken.css", kDocument, "text/css"},
      {"app://localhost/trailing.css", kDocument, "text/css"},
      {"app://localhost/empty.css", kDocument, "text/css"},
      // No known extension: the bytes decide.
      {"app://localhost/logo", kPng, "image/png"},
  };
  TableBuilder builder = ui_build();
  const AssetTable table = builder.table();
  for (const ServeCase& c : cases) {
    SCOPED_TRACE(c.url);
    const Response response = serve_request(table, c.url, kOrigin);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(header(response, "Content-Type"), c.content_type);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), kOrigin);
    EXPECT_EQ(header(response, "Content-Security-Policy"), std::nullopt);
  }
}

TEST(AssetServing, RefusesEveryOtherOrigin) {
  const std::string_view urls[] = {
      "https://localhost/index.html",
      "app://localhost.example.com/index.html",
      "app://localhost:8080/",
      "app://localhostx",
      "app://other/",
      "",
  };
  TableBuilder builder = ui_build();
  const AssetTable table = builder.table();
  for (const std::string_view url : urls) {
    SCOPED_TRACE(url);
    const Response response = serve_request(table, url, kOrigin);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "asset not found: " + std::string(url));
    EXPECT_EQ(header(response, "Content-Type"), "text/plain");
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), std::nullopt);
    EXPECT_EQ(header(response, "Content-Security-Policy"), std::nullopt);
  }
}

TEST(AssetServing, FailsOnlyWhenEveryFallbackFails) {
  struct Case {
    std::string_view name;
    TableBuilder builder;
  };
  Case cases[] = {
      {"no document", TableBuilder().file("/assets/app.js", kScript)},
      {"corrupt document",
       TableBuilder().stored("/index.html", "garbage").file("/assets/app.js", kScript)},
      {"empty table", TableBuilder()},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AssetTable table = c.builder.table();

    const Result<Asset> asset = get_asset(table, "/nope");
    ASSERT_FALSE(asset.ok());
    EXPECT_EQ(asset.error(), "asset not found: /nope");

    const Response response = serve_request(table, "app://localhost/nope?x=1#y", kOrigin);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "asset not found: /nope");
    EXPECT_EQ(header(response, "Content-Type"), "text/plain");
    EXPECT_EQ(header(response, "Content-Security-Policy"), std::nullopt);

    EXPECT_EQ(get_asset(table, "").error(), "asset not found: ");
  }
}

TEST(AssetLookup, DecodesPercentEscapesToUtf8WithReplacementCharacters) {
  struct Case {
    std::string_view path;
    std::string_view served;
  };
  const Case cases[] = {
      {"/caf%C3%A9.txt", "accented"},
      {"/caf\xC3\xA9.txt", "accented"},
      {"/a%20b.txt", "space"},
      {"/100%.txt", "percent"},         // a "%" without two hex digits stays
      {"/50%zz.txt", "percent zz"},     // ... also before non-hex characters
      {"/tail%2", "percent tail"},      // ... and at the end
      {"/%FF.txt", "one replacement"},  // a byte that never starts a sequence
      {"/%C3.txt", "one replacement"},  // a sequence cut short
      {"/%E2%82.txt", "one replacement"},
      {"/%F0%80.txt", "two replacements"},       // 80 cannot follow F0: two maximal subparts
      {"/%ED%A0%80.txt", "three replacements"},  // an encoded surrogate
      {"/%C0%AF.txt", "two replacements"},       // an overlong "/"
      {"/%E2%82%AC.txt", "euro"},
  };
  TableBuilder builder;
  builder.file("/index.html", kDocument)
      .file("/caf\xC3\xA9.txt", "accented")
      .file("/a b.txt", "space")
      .file("/100%.txt", "percent")
      .file("/50%zz.txt", "percent zz")
      .file("/tail%2", "percent tail")
      .file("/\xEF\xBF\xBD.txt", "one replacement")
      .file("/\xEF\xBF\xBD\xEF\xBF\xBD.txt", "two replacements")
      .file("/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.txt", "three replacements")
      .file("/\xE2\x82\xAC.txt", "euro");
  const AssetTable table = builder.table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<Asset> asset = get_asset(table, c.path);
    ASSERT_TRUE(asset.ok()) << asset.error();
    EXPECT_EQ(asset->bytes, c.served);
  }
}

TEST(AssetLookup, TypesByTheLastExtensionOfTheRequestedNameBeforeTheBytes) {
  struct Case {
    std::string_view key;
    std::string_view content_type;
  };
  // Every file holds PNG bytes, so only the name can make them anything but an image.
  const Case cases[] = {
      {"/a.html", "text/html"},         {"/a.css", "text/css"},
      {"/a.js", "text/javascript"},     {"/a.json", "application/json"},
      {"/a.svg", "image/svg+xml"},      {"/a.ico", "image/vnd.microsoft.icon"},
      {"/a.txt", "text/plain"},         {"/A.TXT", "text/plain"},
      {"/a.min.js", "text/javascript"}, {"/a.js.map", "image/png"},
      {"/a.png", "image/png"},          {"/a", "image/png"},
      {"/dir.css/a", "image/png"},  // a dot in a folder name is no extension
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TableBuilder builder;
    builder.file("/index.html", kDocument).file(std::string(c.key), kPng);
    const Result<Asset> asset = get_asset(builder.table(), c.key);
    ASSERT_TRUE(asset.ok()) << asset.error();
    EXPECT_EQ(asset->bytes, kPng);
    EXPECT_EQ(asset->content_type, c.content_type);
  }
}

TEST(AssetLookup, SniffsKnownSignaturesWhenTheNameGivesNoType) {
  struct Case {
    std::string bytes;
    std::string_view content_type;
  };
  const Case cases[] = {
      {kPng, "image/png"},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"GIF87a\1\0", "image/gif"},
      {"GIF89a\1\0", "image/gif"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x24\0\0\0WAVEfmt "s, "text/html"},
      {"wOFF\0\1\0\0"s, "font/woff"},
      {"wOF2\0\1\0\0"s, "font/woff2"},
      {"\0\1\0\0\0\x0E\0\x80"s, "font/ttf"},
      {"OTTO\0\x0B\0\x80"s, "font/otf"},
      {"%PDF-1.7\n", "application/pdf"},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"\x1F\x8B\x08\0\0\0"s, "application/gzip"},
      {"\0asm\1\0\0\0"s, "application/wasm"},
      {"\x89PN", "text/html"},  // too short for the signature
      {"", "text/html"},
      {"plain words", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    TableBuilder builder;
    builder.file("/index.html", kDocument).file("/blob", c.bytes).file("/blob.bin", c.bytes);
    const AssetTable table = builder.table();
    for (const std::string_view path : {"/blob", "/blob.bin"}) {
      const Result<Asset> asset = get_asset(table, path);
      ASSERT_TRUE(asset.ok()) << asset.error();
      EXPECT_EQ(asset->bytes, c.bytes);
      EXPECT_EQ(asset->content_type, c.content_type);
    }
  }
}

// Brotli of kMaxAssetBytes + 1 bytes "x" (quality 11): a few stored bytes that would grow past
// the bound. Kept as bytes because compressing 64 MiB in every test run is slow.
const std::string kOversized =
    "\xcf\xff\xff\x7f\xf8\x25\xf0\xe2\xb1\x40\x20\xf7\xfe\x9f\xff\xff\xff\xf0\x4b\x00"
    "\xc4\x61\x01\x80\xee\xfd\x3f\xff\xff\xff\xe1\x97\x00\x88\xc3\x22\x00\xdd\xfb\x7f"
    "\xfe\xff\xff\xc3\x2f\x01\x10\x87\x05\x00\xba\xf7\xff\x00\x00\x08\x78\x03"s;

TEST(AssetLookup, DecompressesLargeAssetsWholeAndRefusesOversizedOnes) {
  std::string oversized(kMaxAssetBytes + 1, '\0');
  std::size_t oversized_size = oversized.size();
  ASSERT_EQ(BrotliDecoderDecompress(
                kOversized.size(), reinterpret_cast<const std::uint8_t*>(kOversized.data()),
                &oversized_size, reinterpret_cast<std::uint8_t*>(oversized.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  ASSERT_EQ(oversized_size, kMaxAssetBytes + 1);

  std::string large;
  for (int i = 0; large.size() < 1024 * 1024; ++i) large += std::to_string(i * 7919) + ",";

  TableBuilder builder;
  builder.file("/index.html", kDocument)
      .file("/large.js", large)
      .stored("/oversized.js", kOversized);
  const AssetTable table = builder.table();

  const Result<Asset> whole = get_asset(table, "/large.js");
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->bytes, large);

  const Result<Asset> refused = get_asset(table, "/oversized.js");
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(refused->bytes, kDocument);
}

}  // namespace
}  // namespace quillon::assets
