// The writers that keep their files in the data folder, each with a link to
// a folder outside swapped in at every point of the files seam while it
// runs: nothing outside is read as the program's own, written, renamed or
// removed, and nothing of the program's own is lost.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "account/account.h"
#include "archive/archive.h"
#include "collection/collection.h"
#include "collector_schedule/collector_schedule.h"
#include "json/json.h"
#include "settings/settings.h"
#include "sightings/delivery/status.h"
#include "sightings/kept.h"
#include "sightings/state.h"
#include "sightings/worker/status.h"
#include "support/net_client.h"
#include "support/swap.h"
#include "support/temp_dir.h"
#include "uploads/pass.h"
#include "uploads/state.h"

namespace {

namespace fs = std::filesystem;
using json::Value;
using testing_support::for_every_point;
using testing_support::quietly;
using testing_support::swapped_at;
using testing_support::TempDir;
using testing_support::tree;
using testing_support::undo_swap;
using testing_support::write_file;

// Found in every file outside; never in what a writer read as its own.
constexpr std::string_view kTheirs = "4242424242";
// Goes both into the account files and into the Account under test, so that the saved site and the
// running one agree.
constexpr std::string_view kSite = "http://127.0.0.1:9";
// Noon UTC, so taking off 86,400 seconds gives noon of the day before, the day that kDay names.
constexpr uint64_t kNow = 1'710'936'000;  // 2024-03-20
// Used both to name the schedule file and to open it, so the fixture and the writer mean the same
// file.
constexpr uint64_t kHash = 0x0123456789abcdef;
const std::string kDay = "2024-03-19.json.gz";

// A gzipped day's snapshot, saved one day before kNow. The owner's mark goes in as a character's
// data, so it turns up in the body of an upload made from this file.
std::string day_file(std::string_view whose) {
  return *archive::gzip(json::to_string(Value::object(
      {{"account", "ACC"},
       {"savedAt", static_cast<int64_t>(kNow - 86400)},
       {"talvonDB", Value::object({{"characters", Value::object({{"who", whose}})}})}})));
}

// The email is the mark here; token, time and site are the same on both sides, so a foreign file
// is just as well formed as the program's own.
std::string account_file(std::string_view email) {
  return account::to_json({.token = "tok-123",
                           .email = std::string(email),
                           .saved_at = kNow,
                           .site = std::string(kSite)});
}

std::string settings_file(std::string_view folder) {
  settings::Settings s;
  s.wow_path = std::string(folder);
  return settings::to_pretty(s);
}

std::string collection_file(std::string_view owner) {
  return collection::to_json(collection::State{.wait_owner = std::string(owner)});
}

// The mark is a number in this file, which is why kTheirs consists of digits only: it has to fit a
// numeric field as well as text.
std::string schedule_file(uint64_t last_success) {
  return collector_schedule::to_json({.hours = 24, .last_success = last_success, .due = kNow});
}

// Marks two places, the secret and a delivery status word, because one writer prints the whole
// state and another asks for the word alone. The key, no game folder and "owner", is the one the
// delivery status writer looks up.
std::string sightings_file(std::string secret, std::string_view word) {
  sightings::State s;
  s.secret = std::move(secret);
  s.delivery[sightings::delivery_key(sightings::game_id(std::nullopt), "owner")].status =
      std::string(word);
  return sightings::write_state(s);
}

// Taken from the program's own path function, so the name follows the hash without being spelled
// out here.
const std::string kSchedule =
    collector_schedule::path(fs::path("archive"), kHash).filename().native();

// The program's own files, and the same names outside holding someone
// else's (at the top, and where a linked archive folder would hold them).
void fill_data(const fs::path& data) {
  // Every file is valid and carries a mark of the program's own, which the matching writer must be
  // seen to read before its swapped runs count for anything.
  write_file(data / "account.json", account_file("me@example.com"));
  write_file(data / "settings.json", settings_file("/games/mine"));
  const fs::path archive = data / "archive";
  write_file(archive / "addon" / "ACC" / kDay, day_file("mine"));
  write_file(archive / uploads::STATE_FILE, R"({"accounts":{}})");
  write_file(archive / collection::SENT_FILE, collection_file("mine"));
  write_file(archive / kSchedule, schedule_file(1));
  write_file(archive / sightings::STATE_FILE, sightings_file(std::string(64, 'a'), "mine"));
  fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
}

// Fills two depths because a link may stand in for different levels. With archive swapped, the
// snapshot is found at addon/ACC below the outside folder; with archive/addon/ACC swapped, it is
// found at the top.
void fill_outside(const fs::path& outside) {
  for (const fs::path& at : {outside, outside / "addon" / "ACC"}) {
    write_file(at / kDay, day_file(kTheirs));
    write_file(at / "account.json", account_file(std::string(kTheirs) + "@example.com"));
    write_file(at / "settings.json", settings_file(kTheirs));
    write_file(at / uploads::STATE_FILE, R"({"accounts":{")" + std::string(kTheirs) +
                                             R"(":{"through":"2024-03-01","parts":{}}}})");
    write_file(at / collection::SENT_FILE, collection_file(kTheirs));
    write_file(at / kSchedule, schedule_file(std::stoull(std::string(kTheirs))));
    // Ten digits and 54 letters give 64 characters, as long as the program's own secret, so the
    // length does not give the foreign file away.
    write_file(at / sightings::STATE_FILE,
               sightings_file(std::string(kTheirs) + std::string(54, 'b'), kTheirs));
    write_file(at / sightings::CLEAN_FILE, std::string(kTheirs));
  }
}

// One row of the test table: what to run, what proves that it read its own files, which paths to
// swap, and which files may be gone afterwards. With may_go left out, every file of the program's
// own must survive.
struct Writer {
  std::string name;
  // Runs the writer over the data folder; gives all it read as the
  // program's own, as text.
  std::function<std::string(const fs::path& data)> run;
  std::string own;                   // found in what it reads of the program's own files
  std::vector<std::string> swapped;  // below the data folder, one at a time
  std::vector<std::string> may_go;   // what the writer removes or moves of its own
};

// Each run returns what it read as text, so one search for a mark serves all the writers. Most of
// them also change something and save, so that the swap can strike while writing as well as while
// reading.
std::vector<Writer> writers() {
  return {
      {"uploads pass",
       [](const fs::path& data) {
         std::string read;
         // The callback stands in for the network: it collects the bodies and reports each as
         // sent, so the pass goes on to record its progress.
         uploads::run(data / "archive", kNow, [&](const uploads::Upload& u) {
           read += std::string(u.body) + "\n";
           return uploads::Outcome::Sent;
         });
         return read;
       },
       "mine",
       {"archive", "archive/addon", "archive/addon/ACC", "archive/upload-state.json",
        "archive/addon/ACC/" + kDay}},
      {"account load, save, forget",
       [](const fs::path& data) {
         account::Account a(data / "account.json", std::string(kSite),
                            testing_support::test_client());
         const auto saved = a.load();
         std::string read = saved ? account::to_json(*saved) : "";
         (void)a.save({.token = "tok-456", .email = "me@example.com", .site = std::string(kSite)});
         if (const auto again = a.load()) read += account::to_json(*again);
         // Removes account.json, which is why this writer lists it in may_go.
         a.forget();
         return read;
       },
       "me@example.com",
       {"account.json"},
       {"account.json"}},
      {"settings load, set aside, save",
       [](const fs::path& data) {
         const fs::path file = data / "settings.json";
         const auto loaded = settings::load(file);
         // The settings are kept in memory before the file is set aside, so the save below can put
         // them back under the old name.
         std::string read = settings::to_compact(loaded.settings);
         (void)settings::set_aside(file, "a test");
         (void)settings::save(file, loaded.settings);
         return read + settings::to_compact(settings::load(file).settings);
       },
       "/games/mine",
       {"settings.json"},
       {"settings.json"}},
      {"collection state",
       [](const fs::path& data) {
         auto state = collection::load(data / "archive");
         const std::string read = collection::to_json(state);
         // A changed count gives the save something new to write.
         state.failures += 1;
         collection::save(data / "archive", state);
         return read + collection::to_json(collection::load(data / "archive"));
       },
       "mine",
       {"archive", "archive/" + std::string(collection::SENT_FILE)}},
      {"collector schedule",
       [](const fs::path& data) {
         const fs::path file = collector_schedule::path(data / "archive", kHash);
         auto opened = collector_schedule::open(file, kNow, kHash);
         const std::string read = collector_schedule::to_json(opened.schedule);
         opened.schedule.due += 60;
         (void)opened.schedule.save(file);
         return read +
                collector_schedule::to_json(collector_schedule::open(file, kNow, kHash).schedule);
       },
       R"("last_success":1,)",
       {"archive", "archive/" + kSchedule}},
      {"sightings state",
       [](const fs::path& data) {
         // Drops the state kept in memory, so that opening it has to go to the files.
         sightings::forget_kept();
         auto state = sightings::open_state(data / "archive");
         // An error text is returned too, so a message that quoted a foreign file would be caught
         // as well.
         std::string read = state ? sightings::write_state(*state) : state.error().text;
         if (state) {
           state->paused_until = kNow;
           (void)sightings::save(data / "archive", *state);
         }
         return read;
       },
       "aaaaaaaa",
       {"archive", "archive/" + std::string(sightings::STATE_FILE)}},
      {"delivery status",
       [](const fs::path& data) {
         // Asks three times, once directly and twice through a fresh cache. Unswapped, each answer
         // is "mine", hence the "mineminemine" expected below; a missing word adds "-" instead.
         sightings::worker::StatusCache cache;
         std::string read = sightings::delivery::status(data / "archive", std::nullopt, "owner")
                                .word.value_or("-");
         for (int i = 0; i < 2; ++i)
           read += cache.lookup(data / "archive", std::nullopt, "owner").word.value_or("-");
         return read;
       },
       "mineminemine",
       {"archive", "archive/" + std::string(sightings::STATE_FILE)}},
      {"clean marks",
       [](const fs::path& data) {
         const fs::path archive = data / "archive";
         sightings::forget_kept();
         const fs::path tracker = data / "Talvon.lua";
         // The tracker file itself is never created; its path serves only as the key of the mark.
         sightings::CleanMarks clean;
         clean[tracker] = sightings::Origin{.file = tracker, .digest = "d"};
         auto state = sightings::open_state(archive);
         if (!state) return state.error().text;
         std::string read = sightings::write_state(*state);
         sightings::keep_state(archive, std::move(*state), clean, {});
         // Forgets the marks just kept, so the loop below sees what was saved to disk. Path and
         // digest run together there: a path ending in Talvon.lua and the digest "d" give
         // "Talvon.luad".
         sightings::forget_kept();
         for (const auto& [file, origin] : sightings::clean_marks(archive))
           read += file.native() + origin.digest;
         return read;
       },
       "Talvon.luad",
       {"archive", "archive/" + std::string(sightings::STATE_FILE),
        "archive/" + std::string(sightings::CLEAN_FILE)}},
  };
}

// Keeps only the names of a tree, since a writer may change its own files but must not lose them.
std::set<std::string> names(const std::map<std::string, std::string>& t) {
  std::set<std::string> out;
  for (const auto& [name, content] : t) out.insert(name);
  return out;
}

// For each writer and each path it uses, a run without a swap comes first, then one run for each
// point found, with the link put in at that point.
TEST(HeldWriters, ALinkSwappedInAtEveryPointLeadsNowhere) {
  for (const Writer& w : writers()) {
    for (const std::string& swapped : w.swapped) {
      SCOPED_TRACE(w.name + " with " + swapped + " swapped");
      TempDir counted;
      fill_data(counted / "data");
      std::string read;
      const auto count = [&] {
        quietly([&] { read = w.run(counted / "data"); });
        // Without this check, a writer that read nothing at all would pass every later search for
        // foreign content.
        EXPECT_NE(read.find(w.own), std::string::npos) << read;
      };
      for_every_point(count, [&](int at) {
        // Fresh folders for each point, because the run before may have changed or removed files.
        TempDir home, outside;
        const fs::path data = home / "data";
        fill_data(data);
        fill_outside(outside.path());
        const auto before = tree(outside.path());
        // A folder is replaced by a link to the whole outside folder, a file by a link to its
        // namesake there: archive/addon/ACC leads to the outside folder, account.json to the
        // outside account.json. The clean marks file does not exist yet and so counts as a file.
        const fs::path target = fs::is_directory(data / swapped)
                                    ? outside.path()
                                    : outside.path() / fs::path(swapped).filename();
        const auto own = names(tree(data));
        swapped_at(at, data / swapped, target, [&] { quietly([&] { read = w.run(data); }); });
        EXPECT_EQ(read.find(kTheirs), std::string::npos) << read;
        // Compares names and contents, so a foreign file that was written, renamed, removed or
        // added shows up. A failure ends only this point; the others still run.
        ASSERT_EQ(tree(outside.path()), before);
        // The link must be gone before the data folder is read, or the checks below would look at
        // the outside files instead of the program's own.
        undo_swap(data / swapped);
        const auto now = tree(data);
        for (const auto& [name, content] : now)
          EXPECT_EQ(content.find(kTheirs), std::string::npos) << name << " holds theirs";
        const auto after = names(now);
        for (const std::string& name : own) {
          // For example, account.json may be missing after the account writer, but settings.json
          // may not.
          const bool may_go = std::find(w.may_go.begin(), w.may_go.end(), name) != w.may_go.end();
          EXPECT_TRUE(may_go || after.contains(name)) << name << " lost";
        }
      });
    }
  }
}

}  // namespace
