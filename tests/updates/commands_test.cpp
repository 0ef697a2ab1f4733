// The two commands behind the page's update notice.
#include "programs.h"
#include "update_app.h"

namespace {

using namespace updates_test;
using platform::Answer;
using testing::ElementsAre;
using testing::IsEmpty;

// Answers are compared whole. The restart tests below expect kNull on success and failure alike,
// so restarts, installs and log lines tell the outcomes apart.
const Answer kTrue{.ok = true, .json = "true"};
const Answer kFalse{.ok = true, .json = "false"};
const Answer kNull{.ok = true, .json = "null"};

struct Commands : testing::Test, UpdateApp {
  Offered o;
  // Started with the release kept and ready by the task's first fetch.
  void start_ready() {
    // The offer must stand before the start, since the first fetch picks it up.
    o = offer("99.0.0");
    start();
    settle(0);
    ASSERT_EQ(h->call("update_ready"), kTrue);
    // Start-up events are dropped, so that a test sees those of its own steps.
    h->hl->clear_events();
  }
};

TEST_F(Commands, ReadyOnlyAfterAKeptBundle) {
  fake.answer_both(Reply::NoUpdate);
  start();
  settle(0);
  EXPECT_EQ(h->call("update_ready"), kFalse);

  fake.answer_both(Reply::Offer);
  offer("99.0.0");
  // Fetches directly instead of waiting for the task to come round again.
  updates::fetch(*ctx);
  EXPECT_EQ(h->call("update_ready"), kTrue);
}

TEST_F(Commands, RestartInstallsTheKeptBundle) {
  start_ready();
  // Tapped only after the start, so the lines are those of the command.
  StderrTap tap;
  EXPECT_EQ(h->call("update_restart"), kNull);
  h->hl->run_pending();
  EXPECT_EQ(h->hl->restarts(), 1);
  EXPECT_THAT(recorder->bundles(), ElementsAre(o.bundle));
  EXPECT_THAT(recorder->versions, ElementsAre(o.version));
  EXPECT_THAT(entries(), IsEmpty());
  EXPECT_THAT(tap.lines(), IsEmpty());
}

TEST_F(Commands, RestartWhileNothingIsOffered) {
  start_ready();
  // The answer changes once the bundle is kept: having it on disk is not enough, as the command
  // asks again before it installs.
  fake.answer_both(Reply::NoUpdate);
  StderrTap tap;
  EXPECT_EQ(h->call("update_restart"), kNull);
  EXPECT_THAT(recorder->bundles(), IsEmpty());
  EXPECT_EQ(h->hl->restarts(), 0);
  EXPECT_EQ(ready_events(), 1u);
  EXPECT_EQ(h->call("update_ready"), kFalse);
  EXPECT_THAT(tap.lines(), IsEmpty());
}

TEST_F(Commands, RestartWhenTheCheckFails) {
  start_ready();
  fake.answer_both(Reply::ServerError);
  StderrTap tap;
  EXPECT_EQ(h->call("update_restart"), kNull);
  const auto lines = tap.lines();
  // Two checks fail in one command: the one before the restart, then the one of the fetch that
  // follows.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], testing::StartsWith("update: check before restart: "));
  EXPECT_THAT(lines[1], testing::StartsWith("update: check: "));
  EXPECT_THAT(recorder->bundles(), IsEmpty());
  EXPECT_EQ(ready_events(), 1u);
  EXPECT_EQ(h->call("update_ready"), kFalse);
  // A failed check withdraws readiness but leaves the bundle's file on disk.
  EXPECT_TRUE(fs::exists(kept_path(o.version)));
}

// A failed install forgets the bundle; the fetch inside the command gets it
// again and the notice comes back.
TEST_F(Commands, RestartWhenTheInstallFails) {
  start_ready();
  recorder->fail_with = "disk full";
  StderrTap tap;
  EXPECT_EQ(h->call("update_restart"), kNull);
  EXPECT_THAT(tap.lines(), ElementsAre("update: install 99.0.0: disk full"));
  EXPECT_EQ(h->hl->restarts(), 0);
  EXPECT_EQ(ready_events(), 2u);
  EXPECT_EQ(h->call("update_ready"), kTrue);
  // One request comes from the start and one from the fetch after the failed install.
  EXPECT_EQ(fake.bundle_requests(), 2);
  EXPECT_EQ(testing_support::read_file(kept_path(o.version)), o.bundle);
}

// The restart asked for installs through the program's own installer: a
// program that cannot start is refused with the program as it was and
// still starting; one that proves itself is installed.
TEST(RestartNow, TheNewProgramProvesItselfFirst) {
  std::vector<Broken> cases = programs().broken;
  // An empty `why` marks the one case that must install; for the others it is text the refusal has
  // to contain.
  cases.push_back({"a program that proves itself", programs().new_one, ""});
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateApp t;
    const InPlace bin;
    const fs::path& exe = bin.exe;
    t.install_over(exe);
    const std::string version(NEW);
    const std::string bundle = gzipped(c.bytes);
    // The signature covers the compressed bytes of each case, broken programs included, so a
    // refusal comes from the program and not from a bad signature.
    t.fake.offer({.version = version, .bundle = bundle, .signature = t.key.signature(bundle)});
    t.start();
    t.settle(0);
    ASSERT_EQ(t.h->call("update_ready"), kTrue);

    StderrTap tap;
    EXPECT_EQ(t.h->call("update_restart"), kNull);
    t.h->hl->run_pending();
    if (c.why.empty()) {
      EXPECT_EQ(t.h->hl->restarts(), 1);
      // The file at `exe` is run after the install and must answer with the new version, which
      // shows that it was replaced.
      EXPECT_EQ(answer_of(exe), version + "\n");
      EXPECT_THAT(tap.lines(), IsEmpty());
      continue;
    }
    EXPECT_EQ(t.h->hl->restarts(), 0);
    const auto lines = tap.lines();
    // Not an ASSERT, which would leave the test at once and skip both the untouched check below
    // and the remaining cases. The guard keeps lines[0] from being read when nothing was logged.
    EXPECT_EQ(lines.size(), 1u);
    if (!lines.empty()) {
      EXPECT_THAT(lines[0], testing::StartsWith("update: install 99.0.0: "));
      EXPECT_THAT(lines[0], testing::HasSubstr(c.why));
    }
    bin.expect_untouched();
  }
}

}  // namespace
