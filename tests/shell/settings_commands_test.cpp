/*
 * Changes settings through the page's commands and follows each change to the places where it must
 * show: the answer, the saved file, the settings-changed event and the wakes of the background
 * work. Most tests are tables whose rows pair the arguments with the expected record and wakes.
 * Failures are covered too: a refused patch or a failed save must leave all of these as they were,
 * while a failed announcement must not undo a save. The last two tests bring in other threads, to
 * check the order of changes and the wait for the run lock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "addons/addons.h"
#include "harness.h"
#include "shell/search_sharing.h"

namespace shell_test {
namespace {

using testing::ElementsAre;
using testing_support::read_file;
using testing_support::write_file;

// The checks here are EXPECTs, which don't stop the test, so an unreadable answer still needs a
// return value. The caller then compares against default settings, and the answer's JSON is
// already in the failure output.
settings::Settings settings_of(const Answer& a) {
  EXPECT_TRUE(a.ok) << a.json;
  auto s = settings::read(a.json);
  EXPECT_TRUE(s) << a.json;
  return s ? *s : settings::Settings{};
}

// The three signals are compared as one value, so a row fails as much for a wake too many as for
// one too few.
struct Wakes {
  bool sightings;
  bool roster;
  bool refresh;
  friend bool operator==(const Wakes&, const Wakes&) = default;
};

// Reading uses the signals up: Kick::take clears the flag it reads. Call this once for each step
// under test, or once beforehand to drop what the set-up raised.
Wakes take_wakes(shell::Kick& kick) {
  return {.sightings = woken(kick.sightings_wake),
          .roster = woken(kick.roster_wake),
          .refresh = shell::Kick::take(kick.refresh)};
}

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of Wakes.
// Without it a failed comparison would print raw bytes.
std::ostream& operator<<(std::ostream& os, const Wakes& w) {
  return os << "sightings " << w.sightings << " roster " << w.roster << " refresh " << w.refresh;
}

TEST(SettingsCommands, GetSettingsAnswersTheCompactRecord) {
  Harness h;
  EXPECT_EQ(h.call("get_settings").json, settings::to_compact(settings::Settings{}));
}

// Wakes follow the fields a patch names, not a difference in value: `"wowPath":null` on default
// settings leaves the folder unset as before, yet raises all three. For onboarded, null means no
// change and wakes nothing. A patch may also be an array read by position, as in the last row,
// where the first place is the folder and the fifth is sightings_choice_seen.
TEST(SettingsCommands, UpdateSettingsPatchTable) {
  struct Row {
    const char* patch;
    std::function<void(settings::Settings&)> edit;
    Wakes wakes;
  };
  const std::vector<Row> rows = {
      {"{}", [](auto&) {}, {false, false, false}},
      {R"({"wowPath":"/games/wow"})",
       [](auto& s) { s.wow_path = "/games/wow"; },
       {true, true, true}},
      {R"({"wowPath":null})", [](auto& s) { s.wow_path.reset(); }, {true, true, true}},
      {R"({"onboarded":null})", [](auto&) {}, {false, false, false}},
      {R"({"onboarded":true})", [](auto& s) { s.onboarded = true; }, {true, false, false}},
      {R"({"shareSightings":false})",
       [](auto& s) {
         s.share_sightings = false;
         // Answering the sharing question counts as having seen it, so a patch with one field
         // changes two.
         s.sightings_choice_seen = true;
       },
       {true, false, false}},
      {R"({"selectedCharacter":"Ann-Realm"})",
       [](auto& s) { s.selected_character = "Ann-Realm"; },
       {false, false, false}},
      {R"({"planNoticeSeen":true})",
       [](auto& s) { s.plan_notice_seen = true; },
       {false, false, false}},
      {R"(["/g",null,null,null,true])",
       [](auto& s) {
         s.wow_path = "/g";
         s.sightings_choice_seen = true;
       },
       {true, true, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.patch);
    // A new harness for each row keeps changes from adding up, so `expected` can start from the
    // defaults.
    Harness h;
    settings::Settings expected;
    row.edit(expected);
    const auto answer = h.call("update_settings", std::string(R"({"patch":)") + row.patch + "}");
    EXPECT_EQ(settings_of(answer), expected);
    EXPECT_EQ(read_file(h.settings_path()), settings::to_pretty(expected));
    const auto events = h.hl->events_named("settings-changed");
    // Rows that change nothing, such as `{}`, are saved and announced once as well.
    ASSERT_EQ(events.size(), 1u);
    // The page may take its settings from the answer or from the event, so the two have to be the
    // same text.
    EXPECT_EQ(events[0].payload, answer.json);
    EXPECT_EQ(take_wakes(h.kick()), row.wakes);
  }
}

// The three patches fail in different ways: a number where a boolean belongs, an array shorter
// than the record, and no patch at all. Each message must name the patch.
TEST(SettingsCommands, RefusedPatchAndFailedSaveChangeNothing) {
  Harness h;
  for (auto patch : {R"({"patch":{"onboarded":1}})", R"({"patch":[null,true]})", R"({})"}) {
    SCOPED_TRACE(patch);
    const auto answer = h.call("update_settings", patch);
    EXPECT_FALSE(answer.ok);
    EXPECT_THAT(answer.json, testing::HasSubstr("patch"));
  }
  // The next step relies on this too: std::filesystem::remove throws on a folder that still has
  // something in it.
  EXPECT_FALSE(std::filesystem::exists(h.settings_path()));

  // The data folder cannot be made: a file stands in its place.
  std::filesystem::remove(h.data());
  write_file(h.data(), "not a folder");
  testing::internal::CaptureStderr();
  EXPECT_EQ(h.call("update_settings", R"({"patch":{"wowPath":"/g"}})"),
            error_text("Couldn't save your settings."));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::StartsWith("settings: "));
  // The new folder must not linger in memory when the save fails, or the application would act on
  // a setting that is gone at the next start.
  EXPECT_EQ(h.call("get_settings").json, settings::to_compact(settings::Settings{}));
  EXPECT_TRUE(h.hl->events().empty());
  EXPECT_EQ(take_wakes(h.kick()), (Wakes{false, false, false}));
}

// The announcement is the last thing that can fail. By then the change is on disk and in memory,
// so the command still answers with success and both places are checked.
TEST(SettingsCommands, AFailedAnnouncementLeavesTheChangeStanding) {
  Harness h;
  h.hl->fail(Op::Emit);
  const auto answer = h.call("update_settings", R"({"patch":{"onboarded":true}})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_TRUE(h.state().snapshot().onboarded);
  EXPECT_TRUE(settings::read(read_file(h.settings_path()))->onboarded);
}

// The answer holds the chosen ids in the order of `all`, each once: talvon, quillory comes back as
// quillory, talvon. Ids such as nope are left out. Roster and refresh wake only when the resulting
// list differs from the start, so a reordered or doubled id wakes nothing. Sightings wake only
// when the call carries a sharing choice, and a null is no choice.
TEST(SettingsCommands, AddonsChooseTable) {
  struct Row {
    const char* args;
    std::vector<std::string> start;
    std::vector<std::string> addons;
    std::optional<bool> share;
    Wakes wakes;
  };
  const std::vector<std::string> all{"quillory", "talvon", "quillory-search"};
  const std::vector<Row> rows = {
      {R"({"ids":["brennick","nope"]})", all, {}, std::nullopt, {false, true, true}},
      {R"({"ids":["talvon","quillory"]})",
       all,
       {"quillory", "talvon"},
       std::nullopt,
       {false, true, true}},
      {R"({"ids":["talvon","talvon"],"shareSightings":null})",
       {"talvon"},
       {"talvon"},
       std::nullopt,
       {false, false, false}},
      {R"({"ids":["quillory-search","quillory","talvon"]})",
       all,
       all,
       std::nullopt,
       {false, false, false}},
      {R"({"ids":["talvon"],"shareSightings":false})",
       {"talvon"},
       {"talvon"},
       false,
       {true, false, false}},
      {R"({"ids":[],"shareSightings":true})", all, {}, true, {true, true, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args);
    Harness h(quiet([](shell::Registry& r) { addons::install(r, {}); }));
    // Setting the start list is itself a change that is announced and may wake workers. The events
    // and wakes are therefore cleared before the call under test, or they would be counted with
    // its own.
    ASSERT_TRUE(h.state().change([&](auto& s) { s.addons = row.start; }));
    h.hl->clear_events();
    take_wakes(h.kick());

    const auto s = settings_of(h.call("addons_choose", row.args));
    EXPECT_EQ(s.addons, row.addons);
    // Without a choice, sharing keeps its default of true and the question stays unseen.
    EXPECT_EQ(s.share_sightings, row.share.value_or(true));
    EXPECT_EQ(s.sightings_choice_seen, row.share.has_value());
    EXPECT_EQ(h.hl->events_named("settings-changed").size(), 1u);
    EXPECT_EQ(settings::read(read_file(h.settings_path()))->addons, row.addons);
    EXPECT_EQ(take_wakes(h.kick()), row.wakes);
  }
}

TEST(SettingsCommands, SetAiModelTable) {
  struct Row {
    std::string provider;
    std::string model;
    std::optional<std::string> error;
  };
  const std::vector<Row> rows = {
      {"openai", "gpt-4.1-mini", std::nullopt},
      {"openai", "gpt-5", std::nullopt},  // replaces the entry
      {"anthropic", std::string(120, 'c'), std::nullopt},
      {"gemini", "gemini-2.5-pro:beta/ünï", std::nullopt},
      {"anthropic", std::string(121, 'c'), "Quillory doesn't know that model."},
      {"anthropic", "", "Quillory doesn't know that model."},
      {"anthropic", "claude sonnet", "Quillory doesn't know that model."},
      {"anthropic", " claude", "Quillory doesn't know that model."},
      {"anthropic", "claude\u00a0x", "Quillory doesn't know that model."},
      {"anthropic", "claude\u3000x", "Quillory doesn't know that model."},
      {"anthropic", "claude\tx", "Quillory doesn't know that model."},
      {"anthropic", "claude\u007fx", "Quillory doesn't know that model."},
      {"anthropic", "claude\u0085x", "Quillory doesn't know that model."},
      {"OpenAI", "gpt-5", "Quillory doesn't know that AI."},
      {"", "gpt-5", "Quillory doesn't know that AI."},
  };
  // The rows share one harness on purpose. Accepted models pile up in the map, and a refused row
  // must leave the earlier entries untouched.
  Harness h;
  std::map<std::string, std::string> models;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.provider + " " + row.model);
    // The values are written as JSON strings so that a tab arrives escaped. A raw tab would make
    // the arguments invalid JSON, and the model rule would never be reached.
    const std::string args = R"({"provider":)" + json::to_string(json::Value(row.provider)) +
                             R"(,"model":)" + json::to_string(json::Value(row.model)) + "}";
    const auto answer = h.call("set_ai_model", args);
    if (row.error) {
      EXPECT_EQ(answer, error_text(*row.error));
    } else {
      models[row.provider] = row.model;
    }
    EXPECT_EQ(h.state().snapshot().models, models);
  }
}

// Each side counts from 1 to 40 under its own key, so an event's payload tells how many changes of
// each side it includes.
TEST(SettingsCommands, ChangesAreSavedAndAnnouncedOneAtATimeInOrder) {
  Harness h;
  constexpr int kRounds = 40;
  // A task thread and the main thread's inline commands change the settings
  // at the same time; neither may wait for the other beyond the lock.
  std::thread task([&] {
    for (int i = 1; i <= kRounds; ++i) {
      ASSERT_TRUE(h.state().change([&](auto& s) { s.models["task"] = std::to_string(i); }));
    }
  });
  for (int i = 1; i <= kRounds; ++i) {
    ASSERT_TRUE(
        h.call("set_ai_model", R"({"provider":"openai","model":")" + std::to_string(i) + "\"}").ok);
  }
  task.join();

  // The events are read after the join, when neither side can add more: 40 from each makes 80.
  const auto events = h.hl->events_named("settings-changed");
  ASSERT_EQ(events.size(), size_t{2 * kRounds});
  int task_seen = 0;
  int main_seen = 0;
  for (const auto& e : events) {
    auto s = settings::read(e.payload);
    ASSERT_TRUE(s);
    const int t = s->models.contains("task") ? std::stoi(s->models.at("task")) : 0;
    const int m = s->models.contains("openai") ? std::stoi(s->models.at("openai")) : 0;
    // Each announcement carries every earlier change: nothing goes back.
    EXPECT_GE(t, task_seen);
    EXPECT_GE(m, main_seen);
    // Exactly one side moves by one between neighbouring events. After task 3 and main 7, the next
    // must be 4 and 7 or 3 and 8. A sum that grew by two would mean a skipped change, an equal sum
    // a repeated one.
    EXPECT_EQ(t + m, task_seen + main_seen + 1);
    task_seen = t;
    main_seen = m;
  }
  // The last event, the settings in memory and the file must agree, which fails if saving and
  // announcing could happen in different orders.
  EXPECT_EQ(events.back().payload, h.call("get_settings").json);
  EXPECT_EQ(read_file(h.settings_path()), settings::to_pretty(h.state().snapshot()));
}

// The write to the search add-on runs apart from the command: the command answers at once, and the
// step waits for the run lock and then reads the settings.
TEST(SettingsCommands, SearchSharingWaitsForTheRunLockAndUsesCurrentSettings) {
  struct Call {
    std::string folder;
    bool sharing;
  };
  // The mutex and the list are shared with the recorder because write() may run on another thread
  // while the test reads the count.
  auto mu = std::make_shared<std::mutex>();
  auto calls = std::make_shared<std::vector<Call>>();
  struct Recording : shell::SearchSync {
    std::shared_ptr<std::mutex> mu;
    std::shared_ptr<std::vector<Call>> calls;
    void write(const std::string& folder, bool sharing) override {
      std::lock_guard lock(*mu);
      calls->push_back({folder, sharing});
    }
  };
  auto sync = std::make_shared<Recording>();
  sync->mu = mu;
  sync->calls = calls;
  auto p = quiet([sync](shell::Registry& r) { r.search_sync(sync); });
  auto count = [&] {
    std::lock_guard lock(*mu);
    return calls->size();
  };
  Harness h(p);

  // No folder: the step ends without writing.
  EXPECT_TRUE(h.call("update_settings", R"({"patch":{"wowPath":null}})").ok);
  {
    auto guard = h.kick().run_lock.lock();  // a step already holding it has ended
  }
  // A write that must not happen can't be waited for, so the test allows it a short time to show
  // up.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count(), 0u);

  {
    // While the lock is held the command below must still succeed, which shows that it does not
    // wait for the lock itself.
    auto pass = h.kick().run_lock.lock();  // a sightings pass runs
    EXPECT_TRUE(
        h.call("update_settings", R"({"patch":{"wowPath":"/games/wow","shareSightings":true}})")
            .ok);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count(), 0u);
  }
  // The lock is free again here. A count of exactly one also shows that the earlier change,
  // without a folder, left no write behind.
  ASSERT_TRUE(h.hl->pump_until([&] { return count() == 1; }));
  std::lock_guard lock(*mu);
  EXPECT_EQ(calls->at(0).folder, "/games/wow");
  EXPECT_TRUE(calls->at(0).sharing);
}

}  // namespace
}  // namespace shell_test
