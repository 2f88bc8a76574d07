#include "assets/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "common/utf8.h"

namespace quillon::assets {
namespace {

constexpr std::string_view kNotFound = "asset not found: ";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" that does not start two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Empty when the bytes are not one complete Brotli stream or would grow past kMaxAssetBytes.
std::optional<std::string> decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::string out;
  std::array<std::uint8_t, 64 * 1024> chunk;
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    const std::size_t produced = chunk.size() - available_out;
    if (out.size() + produced > kMaxAssetBytes) return std::nullopt;
    out.append(reinterpret_cast<const char*>(chunk.data()), produced);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the build stored.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input is already given
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    return std::nullopt;
  }
}

std::optional<std::string> stored_bytes(const AssetTable& table, std::string_view name) {
  const std::string key = "/" + std::string(name);
  for (const StoredAsset& asset : table.assets) {
    if (asset.key == key) return decompress(asset.compressed);
  }
  return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// The text after the last "." of the final path component; empty when there is none.
std::string_view last_extension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = file.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : file.substr(dot + 1);
}

struct Signature {
  std::string_view magic;
  std::string_view content_type;
};

constexpr std::string_view operator""_bytes(const char* text, std::size_t size) {
  return std::string_view(text, size);
}

// Leading bytes of the kinds of file a UI build ships beside its document.
constexpr Signature kSignatures[] = {
    {"\x89PNG\r\n\x1A\n"_bytes, "image/png"},
    {"\xFF\xD8\xFF"_bytes, "image/jpeg"},
    {"GIF87a"_bytes, "image/gif"},
    {"GIF89a"_bytes, "image/gif"},
    {"wOFF"_bytes, "font/woff"},
    {"wOF2"_bytes, "font/woff2"},
    {"\0\1\0\0"_bytes, "font/ttf"},
    {"OTTO"_bytes, "font/otf"},
    {"%PDF-"_bytes, "application/pdf"},
    {"PK\x03\x04"_bytes, "application/zip"},
    {"\x1F\x8B\x08"_bytes, "application/gzip"},
    {"\0asm"_bytes, "application/wasm"},
};

std::string_view sniff_content_type(std::string_view bytes) {
  // "RIFF", four bytes of size, "WEBP".
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  for (const Signature& signature : kSignatures) {
    if (bytes.starts_with(signature.magic)) return signature.content_type;
  }
  return "text/html";
}

std::string content_type_for(std::string_view name, std::string_view bytes) {
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {"html", "text/html"},        {"css", "text/css"},      {"js", "text/javascript"},
      {"json", "application/json"}, {"svg", "image/svg+xml"}, {"ico", "image/vnd.microsoft.icon"},
      {"txt", "text/plain"},
  };
  const std::string extension = ascii_lower(last_extension(name));
  for (const auto& [known, type] : kByExtension) {
    if (extension == known) return std::string(type);
  }
  return std::string(sniff_content_type(bytes));
}

Response error_response(std::string text) {
  return Response{404, {{"Content-Type", "text/plain"}}, std::move(text)};
}

}  // namespace

Result<Asset> get_asset(const AssetTable& table, std::string_view path) {
  std::string_view trimmed = path;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  // Keys are UTF-8 text; escapes can spell any bytes ("%FF"). Each ill-formed sequence becomes
  // one U+FFFD per maximal subpart, as a browser decodes it.
  std::string decoded;
  append_lossy_utf8(decoded, percent_decode(trimmed));
  const std::string name = decoded.empty() ? "index.html" : decoded.substr(1);

  const std::string candidates[] = {name, name + ".html", name + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    std::optional<std::string> bytes = stored_bytes(table, candidate);
    if (!bytes) continue;
    std::string content_type = content_type_for(name, *bytes);
    return Asset{std::move(*bytes), std::move(content_type)};
  }
  return make_error(std::string(kNotFound) + std::string(path));
}

Response serve_request(const AssetTable& table, std::string_view url, std::string_view app_origin) {
  const std::string_view without_query = url.substr(0, url.find_first_of("?#"));
  // "app://localhost.example/" or "app://localhost:8/" start with the origin's text too; only an
  // exact origin followed by nothing or a path is ours.
  if (!without_query.starts_with(app_origin)) {
    return error_response(std::string(kNotFound) + std::string(without_query));
  }
  const std::string_view path = without_query.substr(app_origin.size());
  if (!path.empty() && path.front() != '/') {
    return error_response(std::string(kNotFound) + std::string(without_query));
  }

  Result<Asset> asset = get_asset(table, path);
  if (!asset) return error_response(asset.error());
  return Response{200,
                  {{"Content-Type", std::move(asset->content_type)},
                   {"Access-Control-Allow-Origin", std::string(app_origin)}},
                  std::move(asset->bytes)};
}

}  // namespace quillon::assets
