/*
 * Turns the settings record into JSON and back, loads and saves its file, and replaces the old AI
 * mode with a provider. load hands the file's bytes to read, which fills a record that starts out
 * with old-file values. A file that cannot be used comes back as defaults plus a problem text;
 * set_aside has to run with that text before save, or the save replaces the file. The table
 * kFields drives reading, while write lists its keys separately, so the two have to be kept in
 * step by hand.
 */
#include "settings/settings.h"

#include <fmt/format.h>

#include <array>

#include "common/diag.h"
#include "files/held.h"
#include "json/fields.h"
#include "text/text.h"

namespace settings {

namespace {

// ---- typed readers of one value ----

Checked<std::string> text_of(const json::Value& v, std::string_view key) {
  if (auto s = v.as_string()) return std::string(*s);
  return Bad(fmt::format("{} must be a text", key));
}

// Null sets the member to none, which is not the same as a missing key: there the reader is never
// called and the member keeps its starting value.
Checked<std::optional<std::string>> text_or_null(const json::Value& v, std::string_view key) {
  if (v.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(TRY(text_of(v, key)));
}

Checked<bool> bool_of(const json::Value& v, std::string_view key) {
  if (auto b = v.as_bool()) return *b;
  return Bad(fmt::format("{} must be true or false", key));
}

Checked<std::optional<bool>> bool_or_null(const json::Value& v, std::string_view key) {
  if (v.is_null()) return std::optional<bool>();
  return std::optional<bool>(TRY(bool_of(v, key)));
}

Checked<std::map<std::string, std::string>> text_map(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return Bad(fmt::format("{} must be an object", key));
  std::map<std::string, std::string> out;
  for (const auto& m : v.as_object()) {
    auto s = m.value().as_string();
    if (!s) return Bad(fmt::format("{} must map texts to texts", key));
    out.emplace(std::string(m.key()), std::string(*s));
  }
  return out;
}

Checked<std::vector<std::string>> text_list(const json::Value& v, std::string_view key) {
  if (!v.is_array()) return Bad(fmt::format("{} must be a list", key));
  std::vector<std::string> out;
  for (const auto& e : v.as_array()) {
    auto s = e.as_string();
    if (!s) return Bad(fmt::format("{} must list texts", key));
    out.emplace_back(*s);
  }
  return out;
}

// ---- the record's keys, in order ----

struct Field {
  std::string_view key;
  Checked<void> (*read)(Settings&, const json::Value&);
};

// Builds one table entry. The lambda captures nothing, which lets it convert to the plain function
// pointer in Field. TRY leaves it early with the reader's error, so the member is assigned only
// after a successful read.
#define QY_FIELD(KEY, MEMBER, READER)                             \
  Field {                                                         \
    KEY, [](Settings& s, const json::Value& v) -> Checked<void> { \
      s.MEMBER = TRY(READER(v, KEY));                             \
      return {};                                                  \
    }                                                             \
  }

// The index of an entry is its position in the list form, so a new key belongs at the end; moving
// one would send the values of existing lists to the wrong members. aiMode has an entry here but
// none in write, because it is read and never written.
const std::array<Field, 11> kFields{{
    QY_FIELD("hotkey", hotkey, text_of),
    QY_FIELD("wowPath", wow_path, text_or_null),
    QY_FIELD("onboarded", onboarded, bool_of),
    QY_FIELD("selectedCharacter", selected_character, text_or_null),
    QY_FIELD("aiProvider", ai_provider, text_or_null),
    QY_FIELD("models", models, text_map),
    QY_FIELD("planNoticeSeen", plan_notice_seen, bool_of),
    QY_FIELD("addons", addons, text_list),
    QY_FIELD("shareSightings", share_sightings, bool_of),
    QY_FIELD("sightingsChoiceSeen", sightings_choice_seen, bool_or_null),
    QY_FIELD("aiMode", ai_mode, text_or_null),
}};

#undef QY_FIELD

// What a readable file that lacks a key means: mostly the defaults, but an
// old file predates the addon choice and the sharing choice.
Settings old_file_values() {
  // The defaults alone would give such a file three addons and a choice flag of false, which
  // search_sharing takes as "not chosen yet". Null makes it look at onboarded instead.
  Settings s;
  s.addons = legacy_addons();
  s.sightings_choice_seen = std::nullopt;
  return s;
}

std::string write(const Settings& s, json::Writer::Style style) {
  json::Writer w(style);
  w.begin_object();
  w.key("hotkey").value(json::Value(s.hotkey));
  w.key("wowPath").value(json::text_or_null(s.wow_path));
  w.key("onboarded").value(json::Value(s.onboarded));
  w.key("selectedCharacter").value(json::text_or_null(s.selected_character));
  w.key("aiProvider").value(json::text_or_null(s.ai_provider));
  w.key("models").begin_object();
  // The map iterates in key order, so the text does not depend on the order in which providers
  // were added.
  for (const auto& [provider, model] : s.models) w.key(provider).value(json::Value(model));
  w.end_object();
  w.key("planNoticeSeen").value(json::Value(s.plan_notice_seen));
  w.key("addons").begin_array();
  for (const auto& id : s.addons) w.value(json::Value(id));
  w.end_array();
  w.key("shareSightings").value(json::Value(s.share_sightings));
  w.key("sightingsChoiceSeen")
      .value(s.sightings_choice_seen ? json::Value(*s.sightings_choice_seen) : json::Value());
  w.end_object();
  return w.take();
}

}  // namespace

std::vector<std::string> legacy_addons() {
  return {"talvon"};
}

// The share flag is not enough by itself, since it starts out true. A new record has true with a
// choice flag of false and gives false; an old file with a null flag and onboarded true gives
// true.
bool search_sharing(const Settings& s) {
  if (!s.share_sightings) return false;
  return s.sightings_choice_seen ? *s.sightings_choice_seen : s.onboarded;
}

std::string to_pretty(const Settings& s) {
  return write(s, json::Writer::Style::Pretty);
}

std::string to_compact(const Settings& s) {
  return write(s, json::Writer::Style::Compact);
}

Checked<Settings> read(std::string_view text) {
  if (!text::is_valid_utf8(text)) return Bad("the settings are not valid UTF-8");
  auto value = TRY(json::parse(text, {.reject_duplicate_keys = true}));
  Settings s = old_file_values();
  if (value.is_object()) {
    for (const auto& m : value.as_object()) {
      for (const auto& f : kFields) {
        if (f.key == m.key()) TRY(f.read(s, m.value()));
      }
    }
    return s;
  }
  if (value.is_array()) {
    auto items = value.as_array();
    // Also keeps the index into kFields in range below. A shorter list is accepted: three items
    // set hotkey, wowPath and onboarded, and the rest keep their old-file values.
    if (items.size() > kFields.size()) {
      return Bad(fmt::format("a settings list holds at most {} values", kFields.size()));
    }
    for (size_t i = 0; i < items.size(); ++i) TRY(kFields[i].read(s, items[i]));
    return s;
  }
  return Bad("the settings are neither an object nor a list");
}

Loaded load(const std::optional<fs::path>& file) {
  if (!file) return {};
  const auto folder = files::folder_of(*file);
  // A folder that cannot be opened is turned into the same type as a failed read, so one check
  // below sorts out both.
  auto bytes = folder
                   ? folder->read(file->filename().native())
                   : std::expected<std::string, std::error_code>(std::unexpected(folder.error()));
  if (!bytes) {
    // Nothing there is nothing to keep; anything else is a file the user may
    // still want.
    const std::error_code e = bytes.error();
    // The second code means that a parent in the path is no folder, so there can be no settings
    // file below it either.
    if (e == std::errc::no_such_file_or_directory || e == std::errc::not_a_directory) return {};
    return {.settings = {}, .problem = e.message()};
  }
  auto s = read(*bytes);
  if (!s) return {.settings = {}, .problem = s.error().text};
  return {.settings = std::move(*s), .problem = std::nullopt};
}

Result<void> set_aside(const fs::path& file, std::string_view problem) {
  const auto folder = files::folder_of(file);
  using Moved = std::expected<std::optional<fs::path>, files::AsideFailure>;
  // Three outcomes share this type: a new path when the file was moved, none when there was
  // nothing to move, and an error. A missing folder counts as nothing to move; any other folder
  // error is reported with the settings file itself as the path tried.
  const Moved moved = folder ? folder->move_aside(file.filename().native())
                      : folder.error() == std::errc::no_such_file_or_directory
                          ? Moved(std::nullopt)
                          : Moved(std::unexpected(files::AsideFailure{file, folder.error()}));
  if (!moved) {
    diag::say("settings: {} could not be used ({}) and could not be moved to {}: {}", FILE_NAME,
              problem, moved.error().tried.string(), moved.error().error.message());
    return Err(std::string(SAVE_FAILED));
  }
  if (!*moved) {
    diag::say("settings: {} could not be used ({}) and is gone; nothing to keep", FILE_NAME,
              problem);
    return {};
  }
  diag::say("settings: {} could not be used ({}); it was moved to {}", FILE_NAME, problem,
            (*moved)->string());
  return {};
}

std::optional<fs::path> file(const files::EnvLookup& env) {
  auto dir = files::home_data_dir(env);
  if (!dir) return std::nullopt;
  return *dir / FILE_NAME;
}

Result<void> save(const std::optional<fs::path>& file, const Settings& s) {
  if (!file) return Err(std::string(SAVE_FAILED));
  const auto folder = files::folder_of(*file, files::Make::Yes);
  if (!folder) {
    diag::say("settings: {}", folder.error().message());
    return Err(std::string(SAVE_FAILED));
  }
  if (auto w = folder->write(file->filename().native(), to_pretty(s), files::Access::Shared); !w) {
    diag::say("settings: {}", w.error().message());
    return Err(std::string(SAVE_FAILED));
  }
  return {};
}

// Returns true even when no provider gets chosen, because the loaded text still held the key and
// needs saving without it. A second call on the same record finds no mode and returns false.
bool migrate_ai_mode(Settings& s, const MigrationFacts& facts) {
  if (!s.ai_mode) return false;
  const std::string mode = *std::exchange(s.ai_mode, std::nullopt);
  if (!s.ai_provider) {
    // Each callback is tested first, as calling an empty std::function throws, and it runs only
    // for its own mode. With mode "apikey" and no stored key the provider stays none.
    if (mode == "chatgpt" && facts.chatgpt_linked && facts.chatgpt_linked()) {
      s.ai_provider = "chatgpt";
    } else if (mode == "apikey" && facts.openai_key_stored && facts.openai_key_stored()) {
      s.ai_provider = "openai";
    }
  }
  return true;
}

}  // namespace settings
