/*
 * Starts the shell on a headless desktop and checks what start-up does, in which order, and what
 * remains when a part of it fails. Tests that need files or a failing desktop in place build the
 * harness unstarted, prepare it and then call start(); the others get a running shell at once.
 * Work for the main thread happens only when the test pumps the loop, so a window can be checked
 * both before and after it is shown. Faults that must end the process are tried in a child
 * process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "harness.h"
#include "shell/overlay.h"

namespace shell_test {
namespace {

using testing::ElementsAre;
using testing_support::read_file;
using testing_support::write_file;

// Collects what the plugged-in parts saw, from any thread.
struct Recorder {
  // Guards `seen`, which the stages and the workers fill from their own threads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;

  void note(std::string what) {
    {
      std::lock_guard lock(mu);
      seen.push_back(std::move(what));
    }
    // Notifying after the lock is released spares the waiting thread from waking only to block on
    // it.
    cv.notify_all();
  }
  // Returns false after ten seconds instead of hanging. It accepts more than n notes, so a test
  // that wants an exact number must check the list.
  bool wait_for_count(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return seen.size() >= n; });
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mu);
    return seen;
  }
};

// Whether the settings are loaded when a worker starts.
std::string states_of(const shell::Handles& shell) {
  return shell.settings.filled() ? "all states" : "missing states";
}

TEST(Startup, StatesBeforeWorkersAndMainHiddenUntilShown) {
  auto rec = std::make_shared<Recorder>();
  auto install = [rec](shell::Registry& r) {
    using Stage = shell::Startup::Stage;
    // The handles are taken during installation, before the settings are loaded. The bodies below
    // ask filled() only when they run, and so see the state of that moment.
    const shell::Handles shell = r.handles();
    r.credentials(std::make_shared<FakeCredentials>());
    // Each stage notes a different word if it runs on the wrong side of loading the settings:
    // "prepare late" here, "states early" below.
    r.on_start(Stage::BeforeSettings,
               [rec, shell] { rec->note(shell.settings.filled() ? "prepare late" : "prepare"); });
    r.on_start(Stage::States,
               [rec, shell] { rec->note(shell.settings.filled() ? "states" : "states early"); });
    r.thread("watcher", [rec, shell] { rec->note("watcher " + states_of(shell)); });
    for (std::string name : {"forever", "sightings", "addons"}) {
      r.task(name, [rec, name, shell] { rec->note(name + " " + states_of(shell)); });
    }
    r.task("update", [rec, shell] {
      rec->note("update " + states_of(shell));
      shell.show_main();
    });
    // Tells the shell that a task will show the main window. Otherwise the shell shows it by
    // itself, as a later test checks.
    r.task_shows_main();
  };

  // Not started yet: the two files written next must be there before start-up, which is expected
  // to remove them.
  Harness h(install, false);
  write_file(h.data() / "chatgpt" / "profile.json", "{}");
  write_file(h.data() / "chatgpt" / "host.json", "{}");
  h.start();

  // The loop built the main window, hidden; the overlay is never built.
  EXPECT_THAT(h.hl->window_labels(), ElementsAre("main"));
  EXPECT_FALSE(h.hl->window("main")->visible);

  // Seven notes are due: two from the stages, one from the watcher thread, three from the named
  // tasks and one from update.
  ASSERT_TRUE(rec->wait_for_count(7));
  auto seen = rec->copy();
  // The stages run one after the other before any worker, so their places are fixed. The five
  // workers start side by side and may report in any order.
  EXPECT_THAT(std::vector<std::string>(seen.begin(), seen.begin() + 2),
              ElementsAre("prepare", "states"));
  EXPECT_THAT(std::vector<std::string>(seen.begin() + 2, seen.end()),
              testing::UnorderedElementsAre("watcher all states", "forever all states",
                                            "sightings all states", "addons all states",
                                            "update all states"));

  // The update task's showing is main-thread work: nothing shows until the
  // loop runs it.
  EXPECT_FALSE(h.hl->window("main")->visible);
  ASSERT_TRUE(h.hl->pump_until([&] { return h.hl->window("main")->visible; }));
  EXPECT_TRUE(h.hl->window("main")->focused);

  EXPECT_FALSE(std::filesystem::exists(h.data() / "chatgpt" / "profile.json"));
  EXPECT_FALSE(std::filesystem::exists(h.data() / "chatgpt" / "host.json"));
  // Defaults in memory only: nothing is written at start.
  EXPECT_FALSE(std::filesystem::exists(h.settings_path()));
  EXPECT_EQ(h.state().snapshot(), settings::Settings{});
  EXPECT_TRUE(h.hl->tray());
}

// A module's share of the handles has only the ones it names: a body that
// reaches for another does not compile, nor does taking a larger share from
// a smaller one.
template <class Share>
concept reaches_desktop = requires(const Share& share) {
  share.desktop;
};
using EventsAndKick = shell::Holds<shell::hold::Events, shell::hold::Kick>;
static_assert(reaches_desktop<shell::Handles>);
static_assert(!reaches_desktop<EventsAndKick>);
// Taking a smaller share from a larger one is allowed, and the next line refuses the reverse. A
// module can hand on less than it holds, never more.
static_assert(std::is_convertible_v<EventsAndKick, shell::Holds<shell::hold::Kick>>);
static_assert(!std::is_convertible_v<shell::Holds<shell::hold::Kick>, EventsAndKick>);

// What a share holds is the application's own, whichever share it is taken
// from: the settings it reads are the store start-up loaded.
TEST(Startup, AShareHoldsTheApplicationsHandles) {
  Harness h;
  const shell::Holds<shell::hold::DataDir, shell::hold::Kick, shell::hold::Settings> share =
      h.handles();
  const shell::Holds<shell::hold::Kick, shell::hold::Settings> smaller = share;
  EXPECT_EQ(share.data_dir, h.data());
  // Addresses are compared, not values, because a copy with equal contents would pass a comparison
  // of values and then drift apart from the original.
  EXPECT_EQ(smaller.kick.get(), &h.kick());
  EXPECT_EQ(&*smaller.settings, &h.state());
}

// The install is empty, so no task has claimed the showing. The window still waits for the loop to
// run.
TEST(Startup, WithoutAnUpdateTaskTheShellShowsTheMainWindow) {
  Harness h(shell::Install{});
  EXPECT_FALSE(h.hl->window("main")->visible);
  ASSERT_TRUE(h.hl->pump_until([&] { return h.hl->window("main")->visible; }));
  EXPECT_TRUE(h.hl->window("main")->focused);
}

// The old aiMode field turns into a provider only if a key is stored, and a key of blanks counts
// as none. The result is saved during start-up, without a settings command. That save drops aiMode
// and the unknown field `future`, but keeps the folder.
TEST(Startup, AiModeMigratedAndSavedAtStart) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> keys;
    std::optional<std::string> provider;
  };
  const std::vector<Row> rows = {
      {"stored key", {{"openai", "sk-1"}}, "openai"},
      {"blank key", {{"openai", " \t"}}, std::nullopt},
      {"no key", {}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto credentials = std::make_shared<FakeCredentials>();
    credentials->keys = row.keys;
    Harness h(quiet([credentials](shell::Registry& r) { r.credentials(credentials); }), false);
    write_file(h.settings_path(), R"({"aiMode":"apikey","wowPath":"/g","future":1})");
    h.start();
    EXPECT_EQ(h.state().provider(), row.provider);
    const std::string file = read_file(h.settings_path());
    EXPECT_EQ(file.find("aiMode"), std::string::npos);
    EXPECT_EQ(file.find("future"), std::string::npos);
    auto reread = settings::read(file);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->wow_path, "/g");
    EXPECT_EQ(reread->ai_provider, row.provider);
  }
}

// One field of the wrong type makes the whole record unusable: the valid folder is not picked out,
// and the shell runs on defaults. Starting leaves the file alone. Only a save would overwrite it,
// so that is when the copy is made.
TEST(Startup, UnusableSettingsAreKeptAsideBeforeTheFirstSave) {
  const std::string bad = R"({"wowPath":"/games/wow","onboarded":"yes"})";
  Harness h(quiet(), false);
  write_file(h.settings_path(), bad);
  h.start();
  EXPECT_EQ(h.state().snapshot(), settings::Settings{});
  EXPECT_EQ(read_file(h.settings_path()), bad);
  EXPECT_FALSE(std::filesystem::exists(h.data() / "settings.bad.json"));

  testing::internal::CaptureStderr();
  auto first = h.call("update_settings", R"({"patch":{"onboarded":true}})");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_THAT(err, testing::StartsWith("settings: "));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(read_file(h.data() / "settings.bad.json"), bad);
  struct stat st {};
  ASSERT_EQ(::stat((h.data() / "settings.bad.json").c_str(), &st), 0);
  // The umask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The kept file gets ordinary permissions cut by the user's umask: 022 leaves 0644, 077 leaves
  // 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
  EXPECT_TRUE(settings::read(read_file(h.settings_path()))->onboarded);

  // Only the first save keeps it.
  write_file(h.data() / "settings.bad.json", "kept");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(h.call("update_settings", R"({"patch":{"planNoticeSeen":true}})").ok);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(h.data() / "settings.bad.json"), "kept");
}

// A folder already has the name of the kept file. The copy takes the next free name,
// settings.bad.1.json, and the folder stays empty, so nothing was moved into it. The save itself
// goes through and is announced once.
TEST(Startup, UnusableSettingsNeverReplaceAnEarlierKeptFile) {
  const std::string bad = "{\"wowPath\": \"/games/wow\",}";
  Harness h(quiet(), false);
  write_file(h.settings_path(), bad);
  std::filesystem::create_directories(h.data() / "settings.bad.json");
  h.start();
  testing::internal::CaptureStderr();
  auto answer = h.call("update_settings", R"({"patch":{"onboarded":true}})");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::StartsWith("settings: "));
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(read_file(h.data() / "settings.bad.1.json"), bad);
  EXPECT_TRUE(std::filesystem::is_empty(h.data() / "settings.bad.json"));
  EXPECT_EQ(h.hl->events_named("settings-changed").size(), 1u);
}

// Closing only hides: the window still exists afterwards, and the tray's open item can bring it
// back.
TEST(Startup, CloseHidesAndTheWindowComesBack) {
  Harness h;
  h.hl->set_window("main", {.visible = true, .minimized = false, .focused = true});

  EXPECT_TRUE(h.hl->request_close("main"));
  ASSERT_TRUE(h.hl->window("main"));
  EXPECT_FALSE(h.hl->window("main")->visible);
  EXPECT_TRUE(h.hl->tray());

  ASSERT_TRUE(h.hl->select_tray_item("open"));
  EXPECT_TRUE(h.hl->window("main")->visible);

  // A closed overlay is hidden the overlay's way: with the main window
  // hidden, the whole application steps back.
  h.hl->create_window("overlay", {.visible = true, .minimized = false, .focused = true});
  // The main window has to be hidden first, because that decides whether closing the overlay hides
  // the whole application.
  h.hl->set_window("main", {});
  EXPECT_TRUE(h.hl->request_close("overlay"));
  EXPECT_FALSE(h.hl->window("overlay")->visible);
  EXPECT_EQ(h.hl->app_hidden(), 1);
}

TEST(Startup, SecondLaunchAndReopenBringMainForward) {
  Harness h;
  const auto tray = h.hl->tray();
  // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
  // types, and the braced list needs one.
  for (auto bring : {+[](Headless& hl) { hl.second_launch({"--x"}, "/tmp"); },
                     +[](Headless& hl) { hl.reopen(); }}) {
    // The window starts hidden, minimized and unfocused, so each of the three logged steps has
    // something to undo.
    h.hl->set_window("main", {.visible = false, .minimized = true, .focused = false});
    h.hl->clear_window_log();
    bring(*h.hl);
    EXPECT_THAT(h.hl->window_log(), ElementsAre("unminimize main", "show main", "focus main"));
    const auto main = *h.hl->window("main");
    EXPECT_TRUE(main.visible && main.focused && !main.minimized);
    EXPECT_THAT(h.hl->window_labels(), ElementsAre("main"));
  }
  // A second launch joins the running application and must not add to the tray's items.
  EXPECT_EQ(h.hl->tray()->items.size(), tray->items.size());
}

TEST(Startup, TrayItemsAndWhatTheyDo) {
  Harness h;
  const auto tray = h.hl->tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "helper");
  EXPECT_EQ(tray->tooltip, "Quillory");
  ASSERT_TRUE(tray->icon);
  EXPECT_EQ(tray->icon->rgba.size(), 4096u);
  std::vector<std::string> items;
  for (const auto& item : tray->items) {
    EXPECT_TRUE(item.enabled);
    items.push_back(item.id + "=" + item.text);
  }
  EXPECT_THAT(items, ElementsAre("ask=Ask Quillory", "open=Open Quillory", "quit=Quit Quillory"));

  struct Row {
    const char* item;
    std::vector<std::string> log;
    std::optional<int> exit;
  };
  // The rows share one harness and each checks the exit code, so quit comes last. Ask must leave
  // the log empty, which shows that it doesn't bring the main window forward.
  const std::vector<Row> rows = {
      {"ask", {}, std::nullopt},
      {"unknown", {}, std::nullopt},
      {"open", {"unminimize main", "show main", "focus main"}, std::nullopt},
      {"quit", {}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.item);
    h.hl->clear_window_log();
    // The result is ignored because the table includes an item that doesn't exist. What counts is
    // that nothing happens.
    h.hl->select_tray_item(row.item);
    h.hl->run_pending();
    EXPECT_EQ(h.hl->window_log(), row.log);
    EXPECT_EQ(h.hl->exit_code(), row.exit);
  }
}

// The tray is optional: its failure costs one line on stderr, and commands are answered as usual.
TEST(Startup, RunsWithoutATrayWhenItCannotBeMade) {
  Harness h(quiet(), false);
  h.hl->fail(platform::TrayFailure::Unavailable);
  testing::internal::CaptureStderr();
  h.start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tray: the desktop made no status-bar item\n");
  EXPECT_FALSE(h.hl->tray());
  EXPECT_TRUE(h.call("get_settings").ok);
}

TEST(StartupDeathTest, AShellThatCannotBeBuiltStopsTheProcess) {
  // The threadsafe style runs the test binary anew for the child instead of going on from a fork,
  // which matters in a program that has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code is part of the check, so a crash on the way would not pass. The wiring faults
  // below accept any abnormal end with the right message.
  EXPECT_EXIT(
      {
        Harness h(quiet(), false);
        h.hl->fail(platform::StartFailure::NoDisplay);
        h.start();
      },
      testing::ExitedWithCode(101), "error while starting Quillory: found no display");
}

// A seam provided twice, or the settings read before start-up loaded them,
// is a fault of the program's wiring: it stops at start.
TEST(StartupDeathTest, WiringFaultsStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Harness h(quiet([](shell::Registry& r) {
          r.credentials(std::make_shared<FakeCredentials>());
          r.credentials(std::make_shared<FakeCredentials>());
        }));
      },
      "the credentials provided twice");
  // Taking the handles during installation is allowed; reading through them is not, since the
  // settings are loaded only after the install function has run.
  EXPECT_DEATH(
      { Harness h(quiet([](shell::Registry& r) { (void)r.handles().settings->snapshot(); })); },
      "the settings are used before they were loaded");
}

}  // namespace
}  // namespace shell_test
