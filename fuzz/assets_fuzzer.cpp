// The asset path lookup and the scheme's answers, for any path or URL a page can request. The
// table is a small UI build made here, with an entry the decoder must refuse and a second table
// whose document is corrupt, so the "not found" road is taken too.
#include <brotli/encode.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"
#include "common/identity.h"

namespace {

using quillon::kAppOrigin;
using quillon::assets::AssetTable;
using quillon::assets::StoredAsset;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "assets_fuzzer: %s\n", what);
  std::abort();
}

std::string brotli(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    fail("cannot compress the fixture");
  }
  out.resize(size);
  return out;
}

struct Entry {
  std::string key;
  std::string content;  // empty for an entry stored corrupt
};

// Owns what the AssetTable views; built once per process.
struct Fixture {
  std::vector<Entry> entries;
  std::deque<std::string> stored;
  std::vector<StoredAsset> assets;
  AssetTable table;

  explicit Fixture(std::vector<Entry> list) : entries(std::move(list)) {
    for (const Entry& entry : entries) {
      std::string bytes = brotli(entry.content.empty() ? std::string(4096, 'x') : entry.content);
      if (entry.content.empty()) bytes.resize(bytes.size() / 2);  // a truncated stream
      stored.push_back(std::move(bytes));
      const std::string& kept = stored.back();
      assets.push_back(
          {entry.key, {reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()}});
    }
    table = AssetTable{assets, {}};
  }

  bool holds_content(const std::string& bytes) const {
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
      return !entry.content.empty() && entry.content == bytes;
    });
  }
  const Entry* exact(std::string_view key) const {
    for (const Entry& entry : entries) {
      if (entry.key == key && !entry.content.empty()) return &entry;
    }
    return nullptr;
  }
};

const Fixture& ui_build() {
  static const Fixture fixture({
      {"/index.html", "<!doctype html><div id=\"root\"></div>"},
      {"/assets/app.js", "console.log('app');"},
      {"/assets/index.css", "body { margin: 0; }"},
      {"/about.html", "<p>about</p>"},
      {"/docs/index.html", "<p>docs</p>"},
      {"/logo", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)},
      {"/caf\xC3\xA9 menu.json", "{\"dish\":1}"},
      {"/broken.js", ""},
  });
  return fixture;
}

const Fixture& without_document() {
  static const Fixture fixture({
      {"/index.html", ""},
      {"/about.html", "<p>about</p>"},
  });
  return fixture;
}

void check_lookup(const Fixture& fixture, std::string_view path, bool document_stored) {
  const auto asset = quillon::assets::get_asset(fixture.table, path);
  if (!asset) {
    if (document_stored) fail("a path found nothing although the document is stored");
    if (asset.error() != "asset not found: " + std::string(path)) fail("wrong not-found text");
    return;
  }
  if (!fixture.holds_content(asset->bytes)) fail("a lookup answered bytes that are not stored");
  if (asset->content_type.empty()) fail("an asset has no content type");
  // A plain path naming a stored entry gets that entry, not a fallback.
  if (path.find('%') == std::string_view::npos && !path.ends_with('/')) {
    if (const Entry* entry = fixture.exact(path); entry && asset->bytes != entry->content) {
      fail("a stored path was answered with another entry");
    }
  }
}

void check_request(const Fixture& fixture, std::string_view url) {
  const auto response = quillon::assets::serve_request(fixture.table, url, kAppOrigin);
  if (response.status != 200 && response.status != 404) fail("a status other than 200 or 404");
  const auto type = std::find_if(response.headers.begin(), response.headers.end(),
                                 [](const auto& header) { return header.first == "Content-Type"; });
  if (type == response.headers.end() || type->second.empty()) fail("a response has no type");
  if (!url.starts_with(kAppOrigin) && response.status != 404) fail("a foreign URL was served");
  if (response.status != 200) return;
  if (!fixture.holds_content(response.body)) fail("a response carries bytes that are not stored");
  const auto allow = std::find_if(
      response.headers.begin(), response.headers.end(),
      [](const auto& header) { return header.first == "Access-Control-Allow-Origin"; });
  if (allow == response.headers.end() || allow->second != kAppOrigin) fail("wrong allowed origin");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_lookup(ui_build(), input, /*document_stored=*/true);
  check_lookup(without_document(), input, /*document_stored=*/false);
  // The input as a whole URL, and as the path of one on our own origin.
  check_request(ui_build(), input);
  check_request(ui_build(), std::string(kAppOrigin) + std::string(input));
  check_request(without_document(), std::string(kAppOrigin) + std::string(input));
  return 0;
}
