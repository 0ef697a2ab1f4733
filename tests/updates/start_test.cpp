// The update task from the start of the program: what it installs before the
// main window shows, when it shows the window, and the fetch that follows.
#include "programs.h"
#include "update_app.h"
#include "updates/executable.h"

namespace {

using namespace updates_test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

struct Start : testing::Test, UpdateApp {};

TEST_F(Start, NoUpdateFolderShowsTheWindowAtOnceThenFetches) {
  const Offered o = offer("99.0.0");
  fake.answer(Endpoint::Download, Reply::Stall);
  start();
  // The window shows while the fetch still waits for its first answer.
  ASSERT_TRUE(pump_until([&] { return shown() && endpoint_requests() == 1; }));
  fake.answer(Endpoint::Download, Reply::Offer);
  fake.release_stalls();
  settle(0);
  EXPECT_EQ(updates().ready(), o.version);
  EXPECT_EQ(ready_events(), 1u);
  EXPECT_EQ(recorder->restarts.load(), 0);
  EXPECT_THAT(recorder->bundles(), IsEmpty());
}

TEST_F(Start, WhatKilledInstallsLeftIsClearedFirst) {
  std::atomic<bool> shown_before_tidy{false};
  std::atomic<int> tidied{0};
  config.tidy = [&] {
    shown_before_tidy = shown();
    ++tidied;
  };
  fake.answer_both(Reply::NoUpdate);
  start();
  settle(0);
  EXPECT_EQ(tidied.load(), 1);
  EXPECT_FALSE(shown_before_tidy.load());
}

TEST_F(Start, AnEmptyUpdateFolderAsksNothingBeforeTheWindow) {
  fs::create_directories(dir());
  fake.answer_both(Reply::NoUpdate);
  start();
  settle(0);
  EXPECT_TRUE(shown());
  EXPECT_EQ(endpoint_requests(), 1);  // the fetch's, none at start
}

TEST_F(Start, NoAnswerAtStartKeepsTheBundle) {
  const Offered o = offer("99.0.0");
  keep(o.version, o.bundle);

  // The endpoints stall, or nothing listens at all.
  {
    StderrTap tap;
    fake.answer_both(Reply::Stall);
    start();
    ASSERT_TRUE(tap.wait_for("update: check at start: "));
    EXPECT_THAT(tap.lines("update: check at start"),
                ElementsAre("update: check at start: no answer in time"));
    ASSERT_TRUE(pump_until([&] { return shown(); }));
    fake.release_stalls();
    ASSERT_TRUE(tap.wait_for("update: check: "));
  }
  EXPECT_TRUE(fs::exists(kept_path(o.version)));
  EXPECT_THAT(recorder->bundles(), IsEmpty());
  EXPECT_FALSE(updates().ready());
}

TEST_F(Start, AClosedPortAtStartKeepsTheBundle) {
  {
    fakes::Server gone(fakes::Server::Scheme::Https);
    config.endpoints = {gone.url() + "/app/update/{{target}}-{{arch}}.json"};
  }
  keep("99.0.0", "bundle");
  StderrTap tap;
  start();
  ASSERT_TRUE(tap.wait_for("update: check: "));
  const auto at_start = tap.lines("update: check at start: ");
  ASSERT_EQ(at_start.size(), 1u);
  EXPECT_NE(at_start[0], "update: check at start: no answer in time");
  EXPECT_TRUE(pump_until([&] { return shown(); }));
  EXPECT_TRUE(fs::exists(kept_path("99.0.0")));
}

TEST_F(Start, NothingOfferedClearsTheFolder) {
  keep("99.0.0", "bundle");
  testing_support::write_file(dir() / "Quillory-99.0.0.part", "half");
  fs::create_directories(dir() / "sub");
  fake.answer_both(Reply::NoUpdate);
  start();
  settle(1);
  EXPECT_TRUE(shown());
  EXPECT_THAT(entries(), ElementsAre("sub"));
}

TEST_F(Start, AnotherVersionOfferedIsDownloadedAfterTheWindow) {
  keep("98.0.0", "older bundle");
  testing_support::write_file(dir() / "stray", "x");
  const Offered b = offer("99.0.0");
  start();
  settle(1);
  EXPECT_TRUE(shown());
  EXPECT_THAT(recorder->bundles(), IsEmpty());
  EXPECT_THAT(entries(), ElementsAre("Quillory-99.0.0.update"));
  EXPECT_EQ(updates().ready(), b.version);
  EXPECT_EQ(ready_events(), 1u);
}

TEST_F(Start, TheOfferedBundleIsInstalledAndTheProgramRestarts) {
  const Offered o = offer("99.0.0");
  keep(o.version, o.bundle);
  testing_support::write_file(dir() / "stray", "x");
  start();
  ASSERT_TRUE(pump_until([&] { return h->hl->restarts() == 1; }));
  EXPECT_THAT(recorder->bundles(), ElementsAre(o.bundle));
  EXPECT_THAT(recorder->versions, ElementsAre(o.version));
  // The kept file goes before the restart: the next start has nothing to ask.
  EXPECT_THAT(entries(), IsEmpty());
  h->hl->run_pending();
  EXPECT_FALSE(shown());
  EXPECT_EQ(endpoint_requests(), 1);  // the check at start, no fetch
  EXPECT_EQ(fake.bundle_requests(), 0);
}

TEST_F(Start, AKeptBundleThatFailsIsDeletedAndDownloadedAgain) {
  struct Case {
    const char* name;
    bool altered;
    std::optional<std::string> install_failure;
    std::string line;
  } cases[] = {
      {"altered bytes", true, std::nullopt, "update: the kept 99.0.0 doesn't match its signature"},
      {"the installer fails", false, "no room", "update: install 99.0.0: no room"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateApp t;
    const Offered o = t.offer("99.0.0");
    std::string bytes = o.bundle;
    if (c.altered) bytes[bytes.size() / 2] ^= 0x01;
    t.keep(o.version, bytes);
    t.recorder->fail_with = c.install_failure;

    StderrTap tap;
    t.start();
    t.settle(1);
    EXPECT_THAT(tap.lines("update: "), ElementsAre(c.line));
    EXPECT_TRUE(t.shown());
    EXPECT_EQ(t.h->hl->restarts(), 0);
    EXPECT_EQ(t.recorder->bundles().size(), c.altered ? 0u : 1u);
    // The fetch after the window downloaded it afresh.
    EXPECT_EQ(t.fake.bundle_requests(), 1);
    EXPECT_EQ(testing_support::read_file(t.kept_path(o.version)), o.bundle);
    EXPECT_EQ(t.updates().ready(), o.version);
  }
}

// The program's own installer over a copy of a program: bundles it must
// refuse end in the install line, the kept file deleted, the program as it
// was and still starting; one that proves itself is installed.
TEST_F(Start, TheProgramsOwnInstallerAtStart) {
  const std::string truncated = gzipped(program("new")).substr(0, 12);
  struct Case {
    std::string name;
    std::string bundle;
    std::string why;  // none: installed
  };
  std::vector<Case> cases = {
      {"not gzip", program("new"), "not valid gzip"},
      {"over the cap", gzipped(program(std::string(size_t{2} << 20, 'x'))), "beyond"},
      {"truncated", truncated, "ends before"},
      {"not ELF", gzipped("#!/bin/sh\necho new\n"), "ELF"},
      {"a program that proves itself", gzipped(programs().new_one), ""},
  };
  for (const Broken& b : programs().broken) cases.push_back({b.name, gzipped(b.bytes), b.why});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateApp t;
    const InPlace bin;
    const fs::path& exe = bin.exe;
    t.install_over(exe, size_t{1} << 20);
    const std::string version(NEW);
    t.fake.offer({.version = version, .bundle = c.bundle, .signature = t.key.signature(c.bundle)});
    t.keep(version, c.bundle);

    StderrTap tap;
    t.start();
    if (c.why.empty()) {
      ASSERT_TRUE(t.pump_until([&] { return t.h->hl->restarts() == 1; }));
      EXPECT_EQ(answer_of(exe), version + "\n");
      EXPECT_THAT(tap.lines("update: "), IsEmpty());
      EXPECT_THAT(t.entries(), IsEmpty());
      continue;
    }
    // Refused: the window shows and the fetch after it downloads again;
    // not refused: the program restarts.
    ASSERT_TRUE(t.pump_until([&] { return t.h->hl->restarts() > 0 || t.endpoint_requests() > 1; }));
    EXPECT_EQ(t.h->hl->restarts(), 0);
    if (t.h->hl->restarts() > 0) {
      EXPECT_EQ(answer_of(exe), std::string(OLD) + "\n");
      continue;
    }
    t.settle(1);
    const auto lines = tap.lines("update: ");
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0], StartsWith("update: install 99.0.0: "));
    EXPECT_THAT(lines[0], HasSubstr(c.why));
    bin.expect_untouched();
    EXPECT_TRUE(t.shown());
    // Deleted after the refusal, so the fetch downloaded it again.
    EXPECT_EQ(t.fake.bundle_requests(), 1);
  }
}

TEST_F(Start, SelfUpdateOffAsksNothing) {
  config.off = "/opt/quillory is not writable: Permission denied";
  keep("99.0.0", "bundle");
  offer("99.0.0");
  StderrTap tap;
  start();
  ASSERT_TRUE(pump_until([&] { return shown(); }));
  EXPECT_THAT(tap.lines("update: "),
              ElementsAre("update: off: /opt/quillory is not writable: Permission denied"));
  // A fetch asked for later (by the sightings worker) does nothing either.
  updates::fetch(*ctx);
  EXPECT_THAT(fake.server().log(), IsEmpty());
  EXPECT_THAT(h->call("update_ready"), (platform::Answer{.ok = true, .json = "false"}));
}

}  // namespace
