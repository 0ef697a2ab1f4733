// One fetch against the fake update service, called directly: what it asks,
// what it keeps, what it tells the pages and what it prints.
#include <sys/stat.h>

#include "crypto/crypto.h"
#include "update_app.h"

namespace {

using namespace updates_test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

// Runs one update fetch at a time against a local fake service and checks the result from four
// sides: requests counted by the fake, files in the update folder, the version reported ready and
// the lines printed. A test sets configuration or environment first, calls start(), scripts the
// service with offer() or answer(), then calls fetch(), whose empty result means nothing was
// printed. Request and event counts add up over an app's life, so tests that expect exact counts
// per case build a fresh UpdateApp inside their loop instead of using the fixture's own.
struct Fetch : testing::Test, UpdateApp {
  Fetch() : UpdateApp(Mode::StateOnly) {}
};

// "No update" is a full answer, not a failure, so the second endpoint must stay unasked. The
// update folder must not even be created.
TEST_F(Fetch, NoUpdateStopsAtTheFirstEndpoint) {
  start();
  fake.answer(Endpoint::Download, Reply::NoUpdate);
  EXPECT_THAT(fetch(), IsEmpty());
  EXPECT_EQ(fake.requests(Endpoint::Download), 1);
  EXPECT_EQ(fake.requests(Endpoint::Service), 0);
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_EQ(ready_events(), 0u);
  EXPECT_FALSE(updates().ready());

  // What it asked for: the filled-in path, as JSON, with the program's agent.
  const auto asked = fake.server().log().at(0);
  EXPECT_EQ(asked.header("Accept"), "application/json");
  EXPECT_EQ(asked.header("User-Agent"), "Quillory-Test/1");
}

TEST_F(Fetch, AGoodBundleIsKeptAloneAndAnnounced) {
  for (auto form : {fakes::FakeUpdates::Form::Flat, fakes::FakeUpdates::Form::Platforms}) {
    SCOPED_TRACE(form == fakes::FakeUpdates::Form::Flat ? "flat" : "platforms");
    UpdateApp f(UpdateApp::Mode::StateOnly);
    f.start();
    // Left from before: an older bundle, a stray partial file, a folder.
    f.keep("0.9.0", "old");
    testing_support::write_file(f.dir() / "Quillory-1.0.0.part", "half");
    fs::create_directories(f.dir() / "sub");
    const Offered o = f.offer("99.1.0-beta.2", form);

    EXPECT_THAT(f.fetch(), IsEmpty());
    // The older bundle and the partial file are gone, while the folder "sub" stays: clearing up
    // after a download removes stray files but leaves directories alone.
    EXPECT_THAT(f.entries(), ElementsAre("Quillory-99.1.0-beta.2.update", "sub"));
    EXPECT_EQ(testing_support::read_file(f.kept_path(o.version)), o.bundle);
    EXPECT_EQ(f.updates().ready(), o.version);
    EXPECT_EQ(f.ready_events(), 1u);
    EXPECT_EQ(f.fake.bundle_requests(), 1);
  }
}

TEST_F(Fetch, AFailedEndpointGivesWayToTheNext) {
  start();
  const Offered o = offer("99.0.0");
  // Only the first endpoint is broken; the second still serves the offer made above, so the fetch
  // succeeds and prints nothing about the failure it got past.
  fake.answer(Endpoint::Download, Reply::ServerError);
  EXPECT_THAT(fetch(), IsEmpty());
  EXPECT_EQ(fake.requests(Endpoint::Download), 1);
  EXPECT_EQ(fake.requests(Endpoint::Service), 1);
  EXPECT_EQ(updates().ready(), o.version);

  // Both fail: the last one's error is the line.
  fake.answer(Endpoint::Service, Reply::Raw);
  // An empty object is valid JSON but describes no release, so the second endpoint now fails too,
  // while the first still answers with the server error set earlier. The expected line names a URL
  // under /api/, which is the second endpoint.
  fake.raw("{}");
  const auto lines = fetch();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0], testing::StartsWith("update: check: " + fake.server().url() + "/api/"));
}

TEST_F(Fetch, OnlyANewerReleaseIsOffered) {
  start();
  // The running version itself is the boundary case: an equal version is not newer, so its bundle
  // is never requested.
  for (const char* version : {"0.0.1", config::VERSION.data()}) {
    SCOPED_TRACE(version);
    offer(version);
    EXPECT_THAT(fetch(), IsEmpty());
    EXPECT_EQ(fake.bundle_requests(), 0);
    EXPECT_FALSE(fs::exists(dir()));
    EXPECT_EQ(ready_events(), 0u);
  }
}

TEST_F(Fetch, AnExistingKeptBundle) {
  // Valid: kept as it is, not downloaded, announced; others stay.
  // Corrupt, or not a file: replaced by a fresh download.
  enum class Kept { Valid, Corrupt, Folder, Link };
  for (Kept kind : {Kept::Valid, Kept::Corrupt, Kept::Folder, Kept::Link}) {
    SCOPED_TRACE(static_cast<int>(kind));
    UpdateApp f(UpdateApp::Mode::StateOnly);
    f.start();
    const Offered o = f.offer("99.0.0");
    f.keep("0.9.0", "older");
    const fs::path path = f.kept_path(o.version);
    switch (kind) {
      case Kept::Valid:
        f.keep(o.version, o.bundle);
        break;
      case Kept::Corrupt:
        // Dropping the first byte leaves a file under the right name whose content no longer
        // matches the signature, so the name alone must not be enough to keep it.
        f.keep(o.version, o.bundle.substr(1));
        break;
      case Kept::Folder:
        // Writing a file below the bundle's path turns that path into a folder that is not empty,
        // which a plain single-file removal could not clear.
        testing_support::write_file(path / "inside", "x");
        break;
      case Kept::Link:
        // The link's target holds the correct, signed bytes. Only a check of the path itself,
        // without following the link, can tell this case from a valid one.
        testing_support::write_file(f.dir() / "elsewhere", o.bundle);
        fs::create_symlink(f.dir() / "elsewhere", path);
        break;
    }

    EXPECT_THAT(f.fetch(), IsEmpty());
    EXPECT_EQ(f.updates().ready(), o.version);
    EXPECT_EQ(f.ready_events(), 1u);
    // symlink_status does not follow links; fs::status would report a link to a regular file as
    // regular and let the Link case pass unnoticed.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(testing_support::read_file(path), o.bundle);
    if (kind == Kept::Valid) {
      EXPECT_EQ(f.fake.bundle_requests(), 0);
      // Nothing was downloaded, so nothing was cleared: the older bundle stays. In the other cases
      // the fresh download is left alone in the folder, and the link's target goes too.
      EXPECT_THAT(f.entries(), ElementsAre("Quillory-0.9.0.update", "Quillory-99.0.0.update"));
    } else {
      EXPECT_EQ(f.fake.bundle_requests(), 1);
      EXPECT_THAT(f.entries(), ElementsAre("Quillory-99.0.0.update"));
    }
  }
}

// Two fetches at once (the 12-hour task and the sightings worker) take
// turns: the second finds the first one's bundle kept.
TEST_F(Fetch, OverlappingFetchesTakeTurns) {
  start();
  const Offered o = offer("99.0.0");
  // The gate holds back the bundle's reply, which keeps the first fetch in the middle of its
  // download while the second one starts.
  fake.gate_bundle(true);
  std::thread first([&] { updates::fetch(*ctx); });
  std::thread second;
  // The second thread starts only after the first one's request has arrived, so it is certain
  // which fetch goes first. This is an EXPECT because an ASSERT would return with a joinable
  // thread, whose destructor ends the whole test program.
  EXPECT_TRUE(fake.bundle_gate().arrived());
  second = std::thread([&] { updates::fetch(*ctx); });
  // Time for a second download to begin, were it not waiting its turn.
  pump_until([&] { return fake.bundle_requests() > 1; }, 500ms);
  // The gate has to open before the joins, since the first fetch cannot finish while its reply is
  // held.
  fake.bundle_gate().open();
  first.join();
  second.join();
  EXPECT_EQ(fake.bundle_requests(), 1);
  // Each fetch asks an endpoint for itself, and each announces the bundle, so there are two
  // requests and two events for a single download.
  EXPECT_EQ(endpoint_requests(), 2);
  EXPECT_THAT(entries(), ElementsAre("Quillory-99.0.0.update"));
  EXPECT_EQ(testing_support::read_file(kept_path(o.version)), o.bundle);
  EXPECT_EQ(ready_events(), 2u);
}

TEST_F(Fetch, ABundleThatFailsItsSignatureIsNeverWritten) {
  start();
  const Offered o = offer("99.0.0");
  fake.alter_bundle(true);
  const auto lines = fetch();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0], testing::StartsWith("update: download 99.0.0: "));
  // The missing folder shows that the signature is checked before anything reaches the disk, even
  // under a temporary name.
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_EQ(ready_events(), 0u);
  EXPECT_FALSE(updates().ready());
}

// A broken key in the configuration or a broken signature in the
// description: the download line, nothing kept.
TEST(FetchBadSignatures, EndInTheDownloadLine) {
  fakes::MinisignKey key;
  const std::string bundle = gzipped(program("new"));
  auto parts = key.parts(bundle);
  auto three_lines = parts;
  std::string three = fakes::signature_file(three_lines);
  // Cuts off the last line. The search starts at size - 2 to skip the final newline, and + 1 keeps
  // the newline it finds: "a\nb\nc\nd\n" has 8 characters, the search from 6 finds 5, and the
  // first 6 characters, "a\nb\nc\n", remain.
  three = three.substr(0, three.rfind('\n', three.size() - 2) + 1);
  auto unknown = parts;
  unknown.algorithm = "Ex";
  const std::string pub = key.public_base64();
  // The good key has 152 characters, so the first two cases miss that length by one either way.
  // The third replaces the last two characters and stays at 152, so its length cannot be the
  // reason for the refusal.
  struct Case {
    const char* name;
    std::string pubkey, signature;
  } cases[] = {
      {"key of 151 characters", pub.substr(0, 151), key.signature(bundle)},
      {"key of 153 characters", pub + "=", key.signature(bundle)},
      {"key not Base64", pub.substr(0, 150) + "#=", key.signature(bundle)},
      {"signature of three lines", pub, crypto::base64(three)},
      {"unknown algorithm", pub, crypto::base64(fakes::signature_file(unknown))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateApp f(UpdateApp::Mode::StateOnly);
    f.config.pubkey = c.pubkey;
    f.start();
    f.fake.offer({.version = "99.0.0", .bundle = bundle, .signature = c.signature});
    EXPECT_THAT(f.fetch(), ElementsAre(testing::StartsWith("update: download 99.0.0: ")));
    EXPECT_FALSE(fs::exists(f.dir()));
    EXPECT_EQ(f.ready_events(), 0u);
  }
}

TEST_F(Fetch, DownloadsAreCapped) {
  config.limits.download_cap = 1000;
  start();
  // The signature is valid for these 1001 bytes, so only the size, one byte over the cap, can
  // cause the refusal.
  fake.offer({.version = "99.0.0",
              .bundle = std::string(1001, 'b'),
              .signature = key.signature(std::string(1001, 'b'))});
  // Announced by its length, and not announced.
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
    fake.chunked_bundle(chunked);
    EXPECT_THAT(fetch(), ElementsAre(HasSubstr("update: download 99.0.0: ")));
    EXPECT_FALSE(fs::exists(dir()));
  }
  // A length declared over the cap stops the download before its body
  // (here the connection would end early after 500 bytes).
  fake.chunked_bundle(false);
  fake.offer({.version = "99.0.0",
              .bundle = std::string(500, 'b'),
              .signature = key.signature(std::string(500, 'b'))});
  fake.declare_length(5000);
  // The whole line is compared here: a connection that ended early would also fail the download,
  // but with another reason than the size.
  EXPECT_THAT(fetch(),
              ElementsAre("update: download 99.0.0: the bundle is larger than 1000 bytes"));
  fake.declare_length(std::nullopt);
  // At the cap it is fine.
  fake.offer({.version = "99.0.1",
              .bundle = std::string(1000, 'b'),
              .signature = key.signature(std::string(1000, 'b'))});
  // The cap is inclusive: 1000 bytes pass a cap of 1000. The bundle is not gzip data, which a
  // fetch does not mind; unpacking is left to the install.
  EXPECT_THAT(fetch(), IsEmpty());
  EXPECT_EQ(updates().ready(), "99.0.1");
}

TEST_F(Fetch, AnUnwritableUpdateFolder) {
  start();
  const Offered o = offer("99.0.0");
  struct Case {
    const char* name;
    std::function<void()> block;
  } cases[] = {
      {"a file in its place", [&] { testing_support::write_file(dir(), "not a folder"); }},
      {"read-only",
       [&] {
         fs::create_directories(dir());
         fs::permissions(dir(), fs::perms::owner_read | fs::perms::owner_exec);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "read-only" && ::geteuid() == 0) continue;  // root writes
    c.block();
    EXPECT_THAT(fetch(), ElementsAre(testing::StartsWith("update: keep 99.0.0: ")));
    EXPECT_FALSE(fs::exists(dir() / "Quillory-99.0.0.part"));
    EXPECT_FALSE(fs::exists(kept_path(o.version)));
    EXPECT_EQ(ready_events(), 0u);
    std::error_code ec;
    // Write permission has to come back before remove_all, because entries cannot be deleted from
    // a folder that is not writable. The next case then starts with no folder at all.
    fs::permissions(dir(), fs::perms::owner_all, ec);
    fs::remove_all(dir());
  }
}

// Bad input from the service ends in one line and keeps nothing.
TEST_F(Fetch, BadDescriptions) {
  start();
  const Offered o = offer("99.0.0");
  // Begins with a comma and closes the object, so each case supplies only the opening and its
  // version. The rest of the description is valid, which leaves one thing wrong per body.
  const std::string good_rest =
      R"(,"url":")" + fake.bundle_url("99.0.0") + R"(","signature":")" + o.signature + R"("})";
  const std::string http_url = R"({"version":"99.0.0","url":"http://127.0.0.1:)" +
                               std::to_string(fake.server().port()) +
                               R"(/bundles/x.gz","signature":")" + o.signature + R"("})";
  // The notes alone take 1048576 bytes, so the whole body is over 1 MiB although it is well-formed
  // and its other fields are good.
  const std::string huge =
      R"({"version":"99.0.0","notes":")" + std::string(1 << 20, 'n') + "\"" + good_rest;
  struct Case {
    const char* name;
    std::string body;
    std::string line;
  } cases[] = {
      {"over 1 MiB", huge, "update: check: "},
      {"wrong types", R"({"version":99)" + good_rest, "update: check: "},
      {"a path as version", R"({"version":"../x")" + good_rest, "update: check: "},
      {"an http bundle", http_url, "update: check: "},
      {"build metadata", R"({"version":"99.0.0+build")" + good_rest,
       R"(update: unexpected version "99.0.0+build")"},
  };
  // Both endpoints give the same bad body, so no good answer can hide the failure, and two failed
  // endpoints still make only one line.
  fake.answer_both(Reply::Raw);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.raw(c.body);
    const auto lines = fetch();
    ASSERT_THAT(lines, SizeIs(1));
    EXPECT_THAT(lines[0], testing::StartsWith(c.line));
    if (c.line.starts_with("update: unexpected")) {
      EXPECT_EQ(lines[0], c.line);
    }
    EXPECT_EQ(fake.bundle_requests(), 0);
    EXPECT_FALSE(fs::exists(dir()));
  }
}

TEST_F(Fetch, TheEnvironmentNamesTheEndpoint) {
  // The space in front and the newline at the end must be trimmed, and the placeholders filled in
  // as in a configured endpoint. The variable replaces the configured list, so the first endpoint
  // gets no request.
  h->env["QUILLORY_UPDATE_URL"] =
      " " + fake.server().url() + "/api/app/update/{{target}}/" + "{{arch}}/{{current_version}}\n";
  start();
  const Offered o = offer("99.0.0");
  EXPECT_THAT(fetch(), IsEmpty());
  EXPECT_EQ(fake.requests(Endpoint::Download), 0);
  EXPECT_EQ(fake.requests(Endpoint::Service), 1);
  EXPECT_EQ(updates().ready(), o.version);
}

TEST(Production, TheProgramsOwnConfiguration) {
  const auto c = updates::production();
  const auto& u = config::updater();
  EXPECT_EQ(c.endpoints, std::vector<std::string>(u.endpoints.begin(), u.endpoints.end()));
  EXPECT_EQ(c.pubkey, u.pubkey);
  EXPECT_FALSE(c.ca_file);
  // This test program's folder is writable, so it could replace itself.
  EXPECT_FALSE(c.off) << *c.off;
  EXPECT_TRUE(c.installer);
  EXPECT_TRUE(c.restarter);
  EXPECT_EQ(c.limits.check, 900s);
  EXPECT_EQ(c.limits.at_start, 6s);
  EXPECT_EQ(c.limits.every, 12h);
  EXPECT_EQ(c.limits.download_cap, size_t{256} << 20);
  EXPECT_EQ(c.limits.description_cap, size_t{1} << 20);
}

// The override is refused for its scheme before any connection, and the configured endpoints are
// not used in its place: the server's log stays empty although a good offer is waiting.
TEST_F(Fetch, AnHttpOverrideAsksNobody) {
  h->env["QUILLORY_UPDATE_URL"] =
      "http://127.0.0.1:" + std::to_string(fake.server().port()) + "/app/update/x.json";
  start();
  offer("99.0.0");
  EXPECT_THAT(fetch(), ElementsAre(HasSubstr("update: check: the endpoint is not https")));
  EXPECT_THAT(fake.server().log(), IsEmpty());
}

}  // namespace
