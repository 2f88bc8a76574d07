// The UI layer's built files, compiled into the program Brotli-compressed, and the answers the
// application's private scheme gives from them. Every path resolves to something (the document
// is the last fallback), so the page's client-side views survive a reload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quillon::assets {

// One built file: its path below the build folder with a leading "/" ("/index.html"), and its
// bytes compressed with Brotli.
struct StoredAsset {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
};

// `script_hashes` holds "'sha256-<Base64>'" for every script file and every inline script of the
// build. No content-security policy is configured, so they are carried, not applied.
struct AssetTable {
  std::span<const StoredAsset> assets;
  std::span<const std::string_view> script_hashes;
};

// The table of the UI build; defined in the source that tools/embed-assets generates.
const AssetTable& embedded_asset_table();

// A stored entry that would decompress to more than this is treated as corrupt.
inline constexpr std::size_t kMaxAssetBytes = 64 * 1024 * 1024;

struct Asset {
  std::string bytes;
  std::string content_type;
};

// `path` as the page requested it ("/assets/app.js", "/", ""). Falls back to `path`.html,
// `path`/index.html and finally index.html; fails with "asset not found: " + path only when none
// of those names is stored and decompresses.
Result<Asset> get_asset(const AssetTable& table, std::string_view path);

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// `url` is the request's full URL; `app_origin` is the application's origin (kAppOrigin),
// which is also the origin of the only window that makes these requests. A URL of any other
// origin gets the error answer.
Response serve_request(const AssetTable& table, std::string_view url, std::string_view app_origin);

}  // namespace quillon::assets
