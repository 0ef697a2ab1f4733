/*
 * Builds the character list of a game folder, the sheet of a single character, and the check that
 * the tracker addon has characters to show. For the list, load_all supplies the parsed files, the
 * process-wide SummaryMemo digests each tree once, and characters merges and sorts the digests
 * before write turns them into JSON. The check runs on that same list, while a sheet skips the
 * memo and digests just the one character it needs.
 */
#include "wow/characters.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "rt/rt.h"
#include "wow/load.h"

namespace wow {

namespace {

// The folder name goes to addons::info, the id is looked up in the chosen addon list. They differ
// in case and the id is compared exactly, so one cannot stand in for the other.
constexpr std::string_view kTrackerFolder = "Talvon";
constexpr std::string_view kTrackerId = "talvon";

// The summaries of one loaded file, kept while its tree is the one the load
// cache hands out: the list is asked for on every visit of the home view and
// reading the summaries again each time would cost more than the rest of the
// call together.
class SummaryMemo {
 public:
  // Looks up by the tree's address and digests the file on a miss. The shared pointer it returns
  // stays valid even if another thread replaces or erases the entry.
  std::shared_ptr<const std::vector<CharacterSummary>> of(const Loaded& file) {
    {
      std::lock_guard lock(mu_);
      auto it = memo_.find(file.value.get());
      // The address alone proves nothing, since a new tree may sit where a freed one was; an
      // expired weak pointer locks to null and so cannot match. The time is compared too because
      // summary takes it as input.
      if (it != memo_.end() && it->second.tree.lock() == file.value &&
          it->second.mtime == file.mtime)
        return it->second.summaries;
    }
    // Done without the lock, so a slow digest does not hold up other files. Two threads may digest
    // the same tree at once; the later store wins, and both results are usable.
    auto made = std::make_shared<const std::vector<CharacterSummary>>(read(file));
    std::lock_guard lock(mu_);
    // Sweeping dead trees on each miss keeps the memo from growing with every new file version.
    std::erase_if(memo_, [](const auto& m) { return m.second.tree.expired(); });
    memo_[file.value.get()] = {file.value, file.mtime, made};
    return made;
  }

 private:
  static std::vector<CharacterSummary> read(const Loaded& file) {
    std::vector<CharacterSummary> out;
    const json::Value& chars = (*file.value)["characters"];
    for (const json::Member& m : chars.as_object()) {
      // An entry that is not an object is passed over; the rest of the file still counts.
      if (m.value().is_object()) out.push_back(summary(m.key(), m.value(), file.mtime));
    }
    return out;
  }

  struct Entry {
    std::weak_ptr<const json::Value> tree;  // expired: the address may be reused
    uint64_t mtime = 0;
    std::shared_ptr<const std::vector<CharacterSummary>> summaries;
  };
  std::mutex mu_;
  std::map<const json::Value*, Entry> memo_;
};

SummaryMemo& summary_memo() {
  // Never freed, so a thread still running at process exit does not meet a destroyed mutex.
  static SummaryMemo* memo = new SummaryMemo();
  return *memo;
}

}  // namespace

void write(json::Writer& out, const CharactersPayload& p) {
  out.begin_object();
  out.key("folder");
  out.value(p.folder);
  out.key("files").value(json::Value(static_cast<int64_t>(p.files)));
  out.key("characters").begin_array();
  for (const CharacterSummary& c : p.characters) write(out, c);
  out.end_array();
  out.key("problem");
  out.value(p.problem);
  out.key("sample").value(json::Value(p.sample));
  out.key("addon");
  if (p.addon) {
    addons::write(out, *p.addon);
  } else {
    out.null();
  }
  out.end_object();
}

std::string to_json(const CharactersPayload& p) {
  json::Writer out;
  write(out, p);
  return out.take();
}

CharactersPayload characters(LoadCache& cache, const std::optional<std::string>& folder,
                             Archive archive) {
  CharactersPayload p;
  // An empty text leaves `folder` unset in the answer, just as no folder does.
  if (!folder || folder->empty()) return p;

  LoadedAll loaded = load_all(cache, *folder, archive);
  for (const Loaded& file : loaded.files) {
    const json::Value& db = *file.value;
    if (db["sample"].as_bool() == true) p.sample = true;
    const auto summaries = summary_memo().of(file);
    p.characters.insert(p.characters.end(), summaries->begin(), summaries->end());
  }
  // Saved at 200 "Bo", 200 "Al" and 300 "Cy" come out as Cy, Al, Bo. Full ties keep the order of
  // the loaded files.
  std::stable_sort(p.characters.begin(), p.characters.end(),
                   [](const CharacterSummary& a, const CharacterSummary& b) {
                     if (a.saved_at != b.saved_at) return a.saved_at > b.saved_at;
                     return a.name < b.name;
                   });
  p.addon = addons::info(*folder, kTrackerFolder);
  p.folder = *folder;
  p.files = loaded.files.size();
  // A load failure travels beside the characters of the files that did load; it does not empty the
  // list.
  p.problem = std::move(loaded.problem);
  return p;
}

Result<sheet::CharacterSheet> character_sheet(LoadCache& cache, const std::string& folder,
                                              std::string_view key) {
  // A file that failed to load simply holds no character here.
  const LoadedAll loaded = load_all(cache, folder);
  auto found = find_character(loaded.files, key);
  if (!found) return Err(std::string(NO_SAVED_DATA));
  return sheet::build(summary(key, found->value, found->mtime), found->value);
}

bool talvon_shows_characters(LoadCache& cache, const std::optional<std::string>& folder,
                             const std::vector<std::string>& addons) {
  // Tested first, so that no file is loaded when the addon is not chosen.
  if (std::find(addons.begin(), addons.end(), kTrackerId) == addons.end()) return false;
  const CharactersPayload p = characters(cache, folder);
  return p.addon && p.addon->installed && !p.characters.empty();
}

bool talvon_shows_characters(LoadCache& cache, const shell::AppState& state) {
  auto folder = state.game_folder();
  auto addons = state.snapshot().addons;
  // The cache may be captured by reference because get() holds this frame until the job has ended;
  // the folder and the list are moved into the job.
  auto shown = rt::blocking([&cache, folder = std::move(folder), addons = std::move(addons)] {
                 return talvon_shows_characters(cache, folder, addons);
               }).get();
  return shown.value_or(false);
}

}  // namespace wow
