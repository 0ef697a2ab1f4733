// embed_assets <built front-end folder> <output .cpp> <output headers .json>
//
// Compiles the built front end into the program: every file of the folder
// becomes an entry of the asset set under its path ("/index.html",
// "/assets/main-1a2B3c4D.js"), stored as a raw brotli stream at the highest
// quality, with its content type; the SHA-256 of every script file becomes a
// script source of the pages' security policy. Beside it goes a JSON file of
// the headers the shell serves each file with (its content type, and for a
// page its security policy), so that the browser tests serve the same bytes
// the same way. Each output is written whole or not at all.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/config.h"
#include "files/files.h"
#include "json/json.h"

namespace fs = std::filesystem;

namespace {

struct Kind {
  std::string_view extension;
  std::string_view content_type;
  BrotliEncoderMode mode;
};

// The file kinds a built front end holds; any other file is refused, since the
// shell could not serve it with a proper type.
constexpr std::array<Kind, 6> KINDS{{
    {".html", "text/html; charset=utf-8", BROTLI_MODE_TEXT},
    {".js", "text/javascript; charset=utf-8", BROTLI_MODE_TEXT},
    {".css", "text/css; charset=utf-8", BROTLI_MODE_TEXT},
    {".svg", "image/svg+xml", BROTLI_MODE_TEXT},
    {".woff2", "font/woff2", BROTLI_MODE_FONT},
    {".png", "image/png", BROTLI_MODE_GENERIC},
}};

struct Asset {
  std::string key;
  std::string_view content_type;
  std::string compressed;
};

const Kind* kind_of(const fs::path& file) {
  const std::string extension = file.extension().string();
  for (const Kind& kind : KINDS) {
    if (kind.extension == extension) return &kind;
  }
  return nullptr;
}

Result<std::string> compress(std::string_view bytes, BrotliEncoderMode mode) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  size_t size = out.size();
  if (size == 0 ||
      !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return Err("brotli could not compress it");
  }
  out.resize(size);
  return out;
}

// "'sha256-<standard base64>'", the form a script source takes in a policy.
Result<std::string> script_source(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) !=
      1) {
    return Err("SHA-256 failed");
  }
  std::string base64(4 * ((digest_size + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest.data(),
                                     static_cast<int>(digest_size));
  base64.resize(static_cast<size_t>(length));
  return "'sha256-" + base64 + "'";
}

// A C++ string literal holding `bytes` exactly: printable characters as they
// are, everything else as three-digit octal escapes (so a following digit
// never joins the escape). Long data is split into pieces of about 100
// characters, one per line, which the compiler joins again.
enum class Wrap { Lines, None };

std::string literal(std::string_view bytes, Wrap wrap) {
  std::string out = wrap == Wrap::Lines ? "\n    \"" : "\"";
  size_t line = 0;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += c;
      line += 1;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
      line += 4;
    }
    if (wrap == Wrap::Lines && line >= 96) {
      out += "\"\n    \"";
      line = 0;
    }
  }
  out += '"';
  return out;
}

Result<std::vector<Asset>> collect(const fs::path& folder, std::vector<std::string>& hashes) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return Err(folder.string() + " is not a folder");
  std::vector<Asset> assets;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory()) continue;
    const fs::path& path = it->path();
    const std::string key = "/" + path.lexically_relative(folder).generic_string();
    if (!it->is_regular_file()) return Err(key + " is not a regular file");
    const Kind* kind = kind_of(path);
    if (kind == nullptr) return Err(key + " has no known content type");
    auto bytes = files::read_all(path);
    if (!bytes) return Err(key + ": " + bytes.error().message());
    auto compressed = compress(*bytes, kind->mode);
    if (!compressed) return Err(key + ": " + compressed.error());
    if (kind->extension == ".js") hashes.push_back(TRY(script_source(*bytes)));
    assets.push_back({key, kind->content_type, std::move(*compressed)});
  }
  if (ec) return Err(folder.string() + ": " + ec.message());
  if (assets.empty()) return Err(folder.string() + " holds no files");
  std::ranges::sort(assets, {}, &Asset::key);
  std::ranges::sort(hashes);
  return assets;
}

std::string render(const std::vector<Asset>& assets, const std::vector<std::string>& hashes) {
  std::string out =
      "// Generated by embed_assets from the built front end; do not edit.\n"
      "#include \"assets/assets.h\"\n\nnamespace {\n\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    out += "// " + assets[i].key + "\n";
    out += "constexpr char k" + std::to_string(i) +
           "[] =" + literal(assets[i].compressed, Wrap::Lines) + ";\n\n";
  }
  out += "constexpr assets::Entry kEntries[] = {\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    const std::string name = "k" + std::to_string(i);
    out += "    {" + literal(assets[i].key, Wrap::None) + ", " +
           literal(assets[i].content_type, Wrap::None) + ", {" + name + ", sizeof " + name +
           " - 1}},\n";
  }
  out += "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
  for (const std::string& hash : hashes) out += "    " + literal(hash, Wrap::None) + ",\n";
  out +=
      "};\n\nconstexpr assets::AssetSet kSet{kEntries, kScriptHashes};\n\n}  // namespace\n\n"
      "const assets::AssetSet& assets::embedded() { return kSet; }\n";
  return out;
}

// {"/index.html": {"type": ..., "policy": ...}, "/assets/...": {"type": ...}}:
// pages carry the policy of config::page_policy with every script's hash, as
// the shell serves them.
std::string render_headers(const std::vector<Asset>& assets,
                           const std::vector<std::string>& hashes) {
  const std::vector<std::string_view> sources(hashes.begin(), hashes.end());
  const std::string policy = config::page_policy(config::security_policy(), sources);
  std::vector<std::pair<std::string, json::Value>> files;
  for (const Asset& asset : assets) {
    std::vector<std::pair<std::string, json::Value>> headers{
        {"type", json::Value(asset.content_type)}};
    if (asset.key.ends_with(".html")) headers.emplace_back("policy", json::Value(policy));
    files.emplace_back(asset.key, json::Value::object(std::move(headers)));
  }
  return json::to_pretty(json::Value::object(std::move(files))) + "\n";
}

Result<void> write(const char* path, const std::string& text) {
  if (auto written = files::write_atomic(path, text, files::Access::Shared); !written) {
    return Err(std::string(path) + ": " + written.error().message());
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: embed_assets <built front-end folder> <output .cpp> <output .json>\n",
               stderr);
    return 2;
  }
  std::vector<std::string> hashes;
  auto assets = collect(argv[1], hashes);
  if (!assets) {
    std::fprintf(stderr, "embed_assets: %s\n", assets.error().c_str());
    return 1;
  }
  for (auto written :
       {write(argv[2], render(*assets, hashes)), write(argv[3], render_headers(*assets, hashes))}) {
    if (!written) {
      std::fprintf(stderr, "embed_assets: %s\n", written.error().c_str());
      return 1;
    }
  }
  return 0;
}
