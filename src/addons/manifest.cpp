/*
 * Reads the manifest's JSON into entries and, separately, decides whether one entry fits a
 * catalogue row. Reading nests: parse_manifest calls entry for each array element, which calls
 * file_list when a listing is given, and the first error at any depth is returned in place of the
 * manifest. Values such as digests and addresses are stored as read, so check_entry has to run
 * before an entry's zip is relied on.
 */
#include "addons/manifest.h"

#include <fmt/format.h>

#include "addons/download.h"
#include "addons/fields.h"
#include "addons/version.h"
#include "json/json.h"
#include "text/text.h"

namespace addons {

namespace {

// Each field is read into a member of its own before the next: an early
// return out of a braced initialiser leaks the members built before it.
Checked<FileList> file_list(const json::Value& v) {
  const Fields f(v, "files");
  FileList list;
  list.url = TRY(f.text("url"));
  list.sha256 = TRY(f.text("sha256"));
  list.size = TRY(f.size("size"));
  return list;
}

Checked<Entry> entry(const json::Value& v) {
  if (!v.is_object()) return Bad("an entry is not an object");
  const Fields f(v, "entry");
  Entry e;
  e.id = TRY(f.text("id"));
  e.version = TRY(f.text("version"));
  e.url = TRY(f.text("url"));
  e.sha256 = TRY(f.text("sha256"));
  e.size = TRY(f.size("size"));
  e.folders = TRY(f.texts("folders"));
  // `files` may also be null: no listing.
  if (const json::Value* files = v.find("files"); files != nullptr && !files->is_null()) {
    // file_list does not test this itself.
    if (!files->is_object()) return Bad("entry `files`: wrong type");
    e.files = TRY(file_list(*files));
  }
  return e;
}

// Length comes first, so 63 digits fail without being looked at; hex_value answers below zero for
// a character that is no hex digit.
bool is_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (text::hex_value(c) < 0) return false;
  }
  return true;
}

}  // namespace

// The pointer leads into `addons`, so it lasts only while the manifest lives and that vector is
// left unchanged.
const Entry* Manifest::entry(std::string_view id) const {
  for (const Entry& e : addons) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

Checked<Manifest> parse_manifest(std::string_view body) {
  // Duplicate keys are refused within an object; two array elements with the same id still both
  // load, and the lookup finds the earlier one.
  const json::Value doc = TRY(json::parse(body, {.reject_duplicate_keys = true}));
  if (!doc.is_object()) return Bad("the manifest is not an object");
  const Fields top(doc, "manifest");
  Manifest m;
  for (const json::Value& v : TRY(top.required("addons", json::Kind::Array))->as_array()) {
    m.addons.push_back(TRY(entry(v)));
  }
  // Without this key the pointer is null and the features keep their defaults.
  if (const json::Value* features = TRY(top.optional("features", json::Kind::Object))) {
    const Fields f(*features, "features");
    m.features = {.archive_uploads = TRY(f.flag("archiveUploads")),
                  .guild_roster = TRY(f.flag("guildRoster"))};
  }
  return m;
}

Checked<void> check_entry(const KnownAddon& row, const Entry& entry) {
  if (entry.id != row.id) return Bad(fmt::format("{}: entry is for {}", row.id, entry.id));
  if (!allowed_url(entry.url)) {
    return Bad(fmt::format("{}: download address not allowed: {}", row.id, entry.url));
  }
  // Sizes from 1 to 209,715,200 pass; the size is unsigned, so the lower test catches only zero.
  if (entry.size < 1 || entry.size > MAX_ZIP_SIZE) {
    return Bad(fmt::format("{}: size {} out of range", row.id, entry.size));
  }
  if (!is_hex_digest(entry.sha256)) return Bad(fmt::format("{}: bad sha256", row.id));
  // Update passes compare versions to decide whether to install, so one that yields no numbers is
  // refused.
  if (text::trim(entry.version).empty() || numbers(entry.version).empty()) {
    return Bad(fmt::format("{}: bad version {}", row.id, text::quoted(entry.version)));
  }
  // The count is tested first, so an empty list never reaches folders[0]. Exactly one folder is
  // allowed because a swap replaces just the row's own.
  if (entry.folders.size() != 1 || entry.folders[0] != row.folder) {
    return Bad(fmt::format("{}: folders must be [{}], not {}", row.id, text::quoted(row.folder),
                           text::quoted_list(entry.folders)));
  }
  return {};
}

}  // namespace addons
