#pragma once
// Addon versions published on the fake addon host the way the maker
// publishes them: the whole zip, the per-file listing beside it and every
// file's content under /files/<sha256>; the manifest that names them; and
// addon folders written to and read from a game folder.
#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "addons/addons.h"
#include "addons/manifest.h"
#include "archives.h"
#include "config/config.h"
#include "crypto/crypto.h"
#include "fakes/addon_host.h"
#include "json/json.h"
#include "support/temp_dir.h"

namespace addons_test {

namespace fs = std::filesystem;

// Paths under the AddOns folder and their content, in listing order.
using Files = std::vector<std::pair<std::string, std::string>>;
// A folder's files by path under the AddOns folder.
using Tree = std::map<std::string, std::string>;

inline std::string toc_path(const addons::KnownAddon& row) {
  return fmt::format("{0}/{0}.toc", row.folder);
}

// An addon version: its .toc saying `version`, then `more`.
inline Files addon_files(const addons::KnownAddon& row, std::string_view version, Files more = {}) {
  Files files{{toc_path(row), fmt::format("## Title: {}\n## Version: {}\n", row.name, version)}};
  for (auto& f : more) files.push_back(std::move(f));
  return files;
}

inline std::string listed_json(std::string_view path, std::string_view sha256, uint64_t size) {
  return fmt::format(R"({{"path":{},"sha256":"{}","size":{}}})", json::to_string(json::Value(path)),
                     sha256, size);
}

inline std::string listing_json(const Files& files) {
  std::string items;
  for (const auto& [path, content] : files) {
    if (!items.empty()) items += ",";
    items += listed_json(path, crypto::sha256_hex(content), content.size());
  }
  return fmt::format(R"({{"files":[{}]}})", items);
}

struct Published {
  addons::Entry entry;
  std::string zip;
  std::string zip_path;
  std::string listing_path;  // empty without a listing
};

// The address of a path on the download host.
inline std::string dl(std::string_view path) {
  return fmt::format("{}{}", config::DOWNLOAD_URL, path);
}

// Publishes a version of `row`: the zip at /zips/<id>-<version>.zip, and,
// unless `listing` is false, the listing at /lists/<id>-<version>.json
// (so that ../files/<sha256> is /files/<sha256>) with every content.
inline Published publish(fakes::FakeAddonHost& host, const addons::KnownAddon& row,
                         std::string_view version, const Files& files, bool listing = true) {
  Published p;
  p.zip = libzip_archive(files);
  p.zip_path = fmt::format("/zips/{}-{}.zip", row.id, version);
  host.file(p.zip_path, p.zip);
  p.entry = {.id = std::string(row.id),
             .version = std::string(version),
             .url = dl(p.zip_path),
             .sha256 = crypto::sha256_hex(p.zip),
             .size = p.zip.size(),
             .folders = {std::string(row.folder)}};
  if (listing) {
    const std::string body = listing_json(files);
    p.listing_path = fmt::format("/lists/{}-{}.json", row.id, version);
    host.file(p.listing_path, body);
    p.entry.files = addons::FileList{
        .url = dl(p.listing_path), .sha256 = crypto::sha256_hex(body), .size = body.size()};
    for (const auto& f : files) host.blob(f.second);
  }
  return p;
}

inline std::string entry_json(const addons::Entry& e) {
  std::string folders;
  for (const auto& f : e.folders) {
    folders += (folders.empty() ? "" : ",") + json::to_string(json::Value(f));
  }
  std::string files;
  if (e.files) {
    files = fmt::format(R"(,"files":{{"url":"{}","sha256":"{}","size":{}}})", e.files->url,
                        e.files->sha256, e.files->size);
  }
  return fmt::format(
      R"({{"id":"{}","version":"{}","url":"{}","sha256":"{}","size":{},"folders":[{}]{}}})", e.id,
      e.version, e.url, e.sha256, e.size, folders, files);
}

inline std::string manifest_json(std::span<const addons::Entry> entries) {
  std::string items;
  for (const auto& e : entries) items += (items.empty() ? "" : ",") + entry_json(e);
  return fmt::format(R"({{"addons":[{}]}})", items);
}

// Serves the manifest at the built-in address.
inline void serve_manifest(fakes::FakeAddonHost& host, std::span<const addons::Entry> entries) {
  host.file(fakes::FakeAddonHost::MANIFEST_PATH, manifest_json(entries));
}

inline void write_files(const fs::path& addons, const Files& files) {
  for (const auto& [path, content] : files) testing_support::write_file(addons / path, content);
}

inline Tree as_tree(const Files& files) {
  return Tree(files.begin(), files.end());
}

// The regular files under `addons`/`folder`, by path under `addons`.
inline Tree tree_of(const fs::path& addons, std::string_view folder) {
  Tree t;
  const fs::path root = addons / folder;
  if (!fs::is_directory(root)) return t;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    if (it->is_regular_file()) {
      t[fs::relative(it->path(), addons).string()] = testing_support::read_file(it->path());
    }
  }
  return t;
}

// Anything left of an install in the AddOns folder.
inline bool staging_left(const fs::path& addons) {
  if (!fs::is_directory(addons)) return false;
  for (const auto& e : fs::directory_iterator(addons)) {
    if (e.path().filename().string().starts_with(".quillory-install-")) return true;
  }
  return false;
}

}  // namespace addons_test
