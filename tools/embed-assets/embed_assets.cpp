// embed-assets <dist-folder> <output.cpp>
//
// Compiles the UI build into the program: every file below <dist-folder> becomes a
// Brotli-compressed byte array keyed by its "/"-separated path with a leading "/", and the
// generated source defines quillon::assets::embedded_asset_table() over them together with the
// script hashes of the build. Files are taken in byte order of their keys, so the same build
// always gives the same source, and the output is rewritten only when its text changes, so an
// unchanged UI build recompiles nothing.
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Failure {
  std::string message;
};

struct SourceFile {
  std::string key;
  fs::path path;
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         ascii_lower(text.substr(text.size() - suffix.size())) == suffix;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot open " + path.string()};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure{"cannot read " + path.string()};
  return bytes;
}

std::vector<SourceFile> list_build(const fs::path& dist) {
  std::vector<SourceFile> files;
  std::error_code error;
  fs::recursive_directory_iterator it(dist, error);
  if (error) throw Failure{"cannot read " + dist.string() + ": " + error.message()};
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) throw Failure{"cannot read " + dist.string() + ": " + error.message()};
    if (!it->is_regular_file(error)) continue;
    const std::string relative = it->path().lexically_relative(dist).generic_string();
    files.push_back({"/" + relative, it->path()});
  }
  if (error) throw Failure{"cannot read " + dist.string() + ": " + error.message()};
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

std::string compress(std::string_view bytes) {
  std::string out(std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64), '\0');
  std::size_t size = out.size();
  const bool ok =
      BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                            bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            &size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (!ok) throw Failure{"Brotli compression failed"};
  out.resize(size);
  return out;
}

// The form a content-security policy takes a script's hash in.
std::string script_hash(std::string_view bytes) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                  &g_checksum_free);
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize digest_size = sizeof digest;
  g_checksum_get_digest(checksum.get(), digest, &digest_size);
  std::unique_ptr<gchar, decltype(&g_free)> base64(g_base64_encode(digest, digest_size), &g_free);
  return "'sha256-" + std::string(base64.get()) + "'";
}

bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() && ascii_lower(text.substr(at, prefix.size())) == prefix;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The text of each <script> element without a src attribute, in document order. Comments are
// skipped; a script that is never closed runs to the end of the document, as a browser reads it.
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.substr(pos).starts_with("<!--")) {
      const std::size_t close = html.find("-->", pos + 4);
      if (close == std::string_view::npos) break;
      pos = close + 3;
      continue;
    }
    const std::size_t after_name = pos + 7;
    if (!starts_with_ignoring_case(html, pos, "<script") ||
        (after_name < html.size() && !is_html_space(html[after_name]) && html[after_name] != '>' &&
         html[after_name] != '/')) {
      ++pos;
      continue;
    }
    bool has_src = false;
    std::size_t i = after_name;
    while (i < html.size() && html[i] != '>') {
      if (is_html_space(html[i]) || html[i] == '/') {
        ++i;
        continue;
      }
      const std::size_t name_start = i;
      while (i < html.size() && !is_html_space(html[i]) && html[i] != '=' && html[i] != '>' &&
             html[i] != '/') {
        ++i;
      }
      if (ascii_lower(html.substr(name_start, i - name_start)) == "src") has_src = true;
      while (i < html.size() && is_html_space(html[i])) ++i;
      if (i >= html.size() || html[i] != '=') continue;
      ++i;
      while (i < html.size() && is_html_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const std::size_t close = html.find(html[i], i + 1);
        i = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (i < html.size() && !is_html_space(html[i]) && html[i] != '>') ++i;
      }
    }
    if (i >= html.size()) break;
    const std::size_t content_start = i + 1;
    std::size_t content_end = content_start;
    while (content_end < html.size() && !starts_with_ignoring_case(html, content_end, "</script")) {
      ++content_end;
    }
    if (!has_src) scripts.emplace_back(html.substr(content_start, content_end - content_start));
    pos = content_end;
  }
  return scripts;
}

// Printable ASCII stays readable; everything else becomes a three-digit octal escape, which,
// unlike \x, cannot swallow the character after it.
std::string cpp_string_literal(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
  }
  return out + "\"";
}

std::string generate(const fs::path& dist) {
  const std::vector<SourceFile> files = list_build(dist);
  std::ostringstream arrays;
  std::ostringstream entries;
  std::vector<std::string> hashes;
  const auto add_hash = [&hashes](std::string hash) {
    if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end()) {
      hashes.push_back(std::move(hash));
    }
  };

  for (std::size_t index = 0; index < files.size(); ++index) {
    const SourceFile& file = files[index];
    const std::string bytes = read_file(file.path);
    if (ends_with_ignoring_case(file.key, ".js")) add_hash(script_hash(bytes));
    if (ends_with_ignoring_case(file.key, ".html")) {
      for (const std::string& script : inline_scripts(bytes)) add_hash(script_hash(script));
    }

    const std::string compressed = compress(bytes);
    arrays << "// " << file.key << ": " << bytes.size() << " bytes, " << compressed.size()
           << " stored\nconstexpr std::uint8_t kAsset" << index << "[] = {";
    for (std::size_t i = 0; i < compressed.size(); ++i) {
      if (i % 16 == 0) arrays << "\n   ";
      char hex[6];
      std::snprintf(hex, sizeof hex, " 0x%02x", static_cast<unsigned char>(compressed[i]));
      arrays << hex << ',';
    }
    arrays << "\n};\n\n";
    entries << "    {" << cpp_string_literal(file.key) << ", kAsset" << index << "},\n";
  }

  std::ostringstream source;
  source << "// Generated by embed-assets from the UI build. Do not edit.\n"
            "#include <cstdint>\n"
            "#include <string_view>\n\n"
            "#include \"assets/assets.h\"\n\n"
            "namespace quillon::assets {\n"
            "namespace {\n\n"
         << arrays.str() << "constexpr StoredAsset kAssets[] = {\n"
         << entries.str() << "};\n\n";
  if (hashes.empty()) {
    source << "constexpr AssetTable kTable{kAssets, {}};\n\n";
  } else {
    source << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& hash : hashes) source << "    " << cpp_string_literal(hash) << ",\n";
    source << "};\n\nconstexpr AssetTable kTable{kAssets, kScriptHashes};\n\n";
  }
  source << "}  // namespace\n\n"
            "const AssetTable& embedded_asset_table() { return kTable; }\n\n"
            "}  // namespace quillon::assets\n";
  return source.str();
}

void write_if_changed(const fs::path& output, const std::string& text) {
  std::error_code error;
  if (fs::is_regular_file(output, error)) {
    if (read_file(output) == text) return;
  }
  if (output.has_parent_path()) fs::create_directories(output.parent_path(), error);
  // Written beside the target and renamed over it, so an interrupted run never leaves a
  // half-written source that a later build would take as current.
  fs::path temporary = output;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw Failure{"cannot write " + temporary.string()};
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) throw Failure{"cannot write " + temporary.string()};
  }
  fs::rename(temporary, output, error);
  if (error) throw Failure{"cannot write " + output.string() + ": " + error.message()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed-assets <dist-folder> <output.cpp>\n");
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path output = argv[2];
  try {
    std::error_code error;
    if (!fs::is_directory(dist, error)) {
      throw Failure{"UI build folder " + dist.string() + " not found; build the UI first"};
    }
    if (!fs::is_regular_file(dist / "index.html", error)) {
      throw Failure{"UI build folder " + dist.string() + " has no index.html"};
    }
    write_if_changed(output, generate(dist));
  } catch (const Failure& failure) {
    std::fprintf(stderr, "embed-assets: %s\n", failure.message.c_str());
    return 1;
  } catch (const std::exception& exception) {
    std::fprintf(stderr, "embed-assets: %s\n", exception.what());
    return 1;
  }
  return 0;
}
