/*
 * Renders the Lua tables for the two addons and replaces each file when its text has to change. A
 * writer takes the install lock, sends the file work to the blocking pool and waits; there the
 * existing file is read, next_text compares it with a fresh rendering, and new text is written.
 * Rendering is passed as a function of the stamp, so the same data can be tried with the old stamp
 * first. The spacing around the stamp in both texts must stay as stamp_of expects it.
 */
#include "sightings/addon_sync.h"

#include <fmt/format.h>

#include <iterator>
#include <limits>

#include "addons/addons.h"
#include "common/clock.h"
#include "common/diag.h"
#include "config/config.h"
#include "files/files.h"
#include "files/held.h"
#include "rt/rt.h"
#include "sightings/values.h"
#include "text/text.h"

namespace sightings {

namespace {

using Out = std::back_insert_iterator<std::string>;

// Entries of a Lua table body, joined by ", ".
class List {
 public:
  explicit List(std::string& text) : out_(std::back_inserter(text)) {}
  // Doubled braces in a format come out as single ones, so `[{}] = {{ {} }}` with 7 and 3 gives
  // `[7] = { 3 }`.
  template <class... Args>
  void add(fmt::format_string<Args...> format, Args&&... args) {
    if (!first_) fmt::format_to(out_, ", ");
    first_ = false;
    fmt::format_to(out_, format, std::forward<Args>(args)...);
  }

 private:
  Out out_;
  bool first_ = true;
};

void sent_list(std::string& text, const fs::path& game, const State& state) {
  List list(text);
  for (const auto& [install, seq] : synced_for(game, state))
    list.add(R"(["{}"] = {})", install, seq);
}

void wanted_list(std::string& text, const State& state) {
  List list(text);
  size_t n = 0;
  for (const int64_t id : state.wanted) {
    if (id < 1) continue;
    // Skipped ids do not count. After MAX_SYNC_WANTED entries n equals the limit, so the next
    // valid id ends the loop.
    if (n++ == MAX_SYNC_WANTED) break;
    list.add("[{}] = true", id);
  }
}

// `left`: how many entries the installs after this one may still add.
void ids_list(std::string& text, const kills::Kills& kills, size_t& left) {
  List list(text);
  for (const auto& [id, creature] : kills.ids) {
    if (left == 0) break;
    --left;
    if (creature.name) {
      list.add("[{}] = {{ {}, {} }}", id, creature.count, kills::lua_string(*creature.name));
    } else {
      list.add("[{}] = {{ {} }}", id, creature.count);
    }
  }
}

void names_list(std::string& text, const kills::Kills& kills, size_t& left) {
  List list(text);
  for (const auto& [name, count] : kills.names) {
    if (left == 0) break;
    --left;
    // The format puts no quotes around the name: kills::lua_string must supply them.
    list.add("[{}] = {}", kills::lua_string(name), count);
  }
}

// Both budgets run across the installs: if the first uses 15,000 ids, the next may add 5,000. An
// install that meets a spent budget is still written, with an empty table for that kind.
void imports_list(std::string& text, const Imports& imports) {
  bool first = true;
  size_t ids_left = MAX_IMPORTED;
  size_t names_left = MAX_IMPORTED;
  for (const auto& [install, kills] : imports) {
    if (!is_install_id(install) || kills.empty()) continue;
    text += first ? "" : ", ";
    first = false;
    fmt::format_to(std::back_inserter(text), R"(["{}"] = {{ ids = {{ )", install);
    ids_list(text, kills, ids_left);
    text += " }, names = { ";
    names_list(text, kills, names_left);
    text += " } }";
  }
}

constexpr auto is_digit = text::is_ascii_digit;

// The file work of one writer, on the blocking pool with the install lock
// held by the caller. The addon's folder is held open below the AddOns
// folder, never through a link: a linked addon folder is someone else's,
// and the file is read and replaced in the folder that was opened.
void keep_or_write(const fs::path& game, std::string_view folder, uint64_t now,
                   const std::function<std::string(uint64_t)>& render) {
  if (!addons::info(game, folder).installed) return;
  const fs::path addons = addons::addons_dir(game);
  const fs::path file = addons / folder / SYNC_FILE;
  const auto top = files::Held::any(addons);
  if (!top) return;
  // Never made: a missing folder means the addon is not there (or is
  // being swapped), and a bare folder would hide that.
  const auto held = top->down(folder);
  if (!held) {
    files::say_stop(held.error(), "sightings");
    return;
  }
  // A failed read or text that is not UTF-8 leaves this empty, and next_text then renders with the
  // current stamp.
  std::optional<std::string> existing;
  if (auto read = held->read(SYNC_FILE); read && text::is_valid_utf8(*read)) {
    existing = std::move(*read);
  }
  const auto text = next_text(existing, now, render);
  if (!text) return;
  if (auto written = held->write(SYNC_FILE, *text, files::Access::Shared); !written) {
    diag::say("sightings {}: {}", file.string(), written.error().message());
  }
}

void write_locked(const fs::path& game, std::string_view folder, uint64_t now,
                  std::function<std::string(uint64_t)> render) {
  // The lock stays held until get() returns, so it covers the whole job; the wait also keeps the
  // references captured by the job valid.
  const auto held = addons::lock::LOCK.lock();
  const fs::path file = addons::addons_dir(game) / folder / SYNC_FILE;
  auto done = rt::blocking([&] { keep_or_write(game, folder, now, render); }).get();
  if (!done) diag::say("sightings {}: {}", file.string(), done.error());
}

}  // namespace

std::string sync_text(const fs::path& game, const State& state, const Imports& imports,
                      uint64_t stamp) {
  std::string text = fmt::format(
      "-- Written by the Quillory app after each upload ({} docs/sightings.md).\n"
      "WowQuillorySync = {{ v = 1, app = {{ at = {} }}, sent = {{ ",
      config::MAKER_DOMAIN, stamp);
  sent_list(text, game, state);
  text += " }, wanted = { items = { ";
  wanted_list(text, state);
  text += " } }, imports = { ";
  imports_list(text, imports);
  text += " } }\n";
  return text;
}

std::string search_sync_text(const fs::path& game, const State& state, bool sharing,
                             uint64_t stamp) {
  // The space before the comma matters: stamp_of reads up to the next space, and `123,` would not
  // count as a number, so the file would be rewritten on each call.
  std::string text = fmt::format(
      "-- Written by the Quillory app.\n"
      "QuillorySearchSync = {{ v = 1, app = {{ at = {} , share = {} }}, sent = {{ ",
      stamp, sharing);
  sent_list(text, game, state);
  text += " }, wanted = { items = { ";
  wanted_list(text, state);
  text += " } } }\n";
  return text;
}

std::optional<uint64_t> stamp_of(std::string_view text) {
  constexpr std::string_view kBefore = "app = { at = ";
  const size_t at = text.find(kBefore);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view word = text.substr(at + kBefore.size());
  const size_t space = word.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  word = word.substr(0, space);
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t n = 0;
  for (const char c : word) {
    if (!is_digit(c)) return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying so that n cannot wrap. With n = 1844674407370955161, a last digit 5
    // gives the largest 64-bit value and passes; with 6 the limit drops to 1844674407370955160 and
    // the word is refused.
    if (n > (kMax - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<std::string> next_text(const std::optional<std::string>& existing, uint64_t now,
                                     const std::function<std::string(uint64_t)>& render) {
  const std::optional<uint64_t> old = existing ? stamp_of(*existing) : std::nullopt;
  // A stamp ahead of `now` is not kept, and testing that first keeps the subtraction from
  // wrapping. With a stamp of 1000, now = 605799 still tries the old stamp; 605800 does not.
  if (old && *old <= now && now - *old < STAMP_KEPT) {
    // Whole texts are compared, so render must give the same bytes for the same stamp and data.
    std::string same = render(*old);
    if (same == *existing) return std::nullopt;
  }
  return render(now);
}

void write_sync(const fs::path& game, const State& state, const Imports& imports,
                std::optional<uint64_t> now) {
  write_locked(game, COLLECTOR_FOLDER, now.value_or(unix_now()),
               [&](uint64_t stamp) { return sync_text(game, state, imports, stamp); });
}

void write_search_sync(const fs::path& game, const State& state, bool sharing,
                       std::optional<uint64_t> now) {
  write_locked(game, SEARCH_FOLDER, now.value_or(unix_now()),
               [&](uint64_t stamp) { return search_sync_text(game, state, sharing, stamp); });
}

}  // namespace sightings
