// The update folder's writers with a link to a folder outside swapped in at
// every point of the files seam while they run: nothing outside is read as
// a kept bundle, written, renamed or removed, and nothing kept is lost.
#include "support/swap.h"
#include "update_app.h"

namespace {

using namespace updates_test;
using testing_support::points_of;
using testing_support::swapped_at;
using testing_support::tree;
using testing_support::undo_swap;
using testing_support::write_file;

const std::string kOld = "Quillory-0.9.0.update";
const std::string kPart = "Quillory-99.0.0.part";
const std::string kNew = "Quillory-99.0.0.update";
constexpr std::string_view kTheirs = "theirs";

struct Writer {
  std::string name;
  // The update folder before the run, given the bundle offered.
  std::function<void(const fs::path& dir, const Offered& o)> fill;
  std::function<void(UpdateApp& app, const Offered& o)> run;
  std::vector<std::string> swapped;  // below the data folder, one at a time
  // Whether a run without a swap did its work.
  std::function<bool(UpdateApp& app, const Offered& o)> done;
};

std::vector<Writer> writers() {
  const auto leftovers = [](const fs::path& dir, const Offered&) {
    write_file(dir / kOld, "old");
    write_file(dir / kPart, "half");
  };
  const auto kept_bundle = [](const fs::path& dir, const Offered& o) {
    write_file(dir / kNew, o.bundle);
    write_file(dir / kOld, "old");
  };
  const auto release = [](const Offered& o) {
    return updates::Release{.version = o.version, .signature = o.signature};
  };
  return {
      {"fetch: keep and forget the others",
       leftovers,
       [](UpdateApp& app, const Offered&) { (void)app.fetch(); },
       {"update", "update/" + kOld, "update/" + kPart},
       [](UpdateApp& app, const Offered& o) {
         return names_in(app.dir()) == std::vector<std::string>{kNew} &&
                testing_support::read_file(app.dir() / kNew) == o.bundle;
       }},
      {"install the kept bundle",
       kept_bundle,
       [release](UpdateApp& app, const Offered& o) {
         (void)updates::install_kept(*app.ctx, app.dir(), release(o));
         // The restart it asked for, run as the window thread would.
         app.h->hl->run_pending();
       },
       {"update", "update/" + kNew},
       [](UpdateApp& app, const Offered& o) {
         std::lock_guard lock(app.recorder->mu);
         return app.recorder->installed == std::vector<std::string>{o.bundle} &&
                names_in(app.dir()) == std::vector<std::string>{kOld};
       }},
      {"forget the others",
       kept_bundle,
       [](UpdateApp& app, const Offered&) { updates::forget_others(app.dir(), app.dir() / kNew); },
       {"update", "update/" + kOld},
       [](UpdateApp& app, const Offered&) {
         return names_in(app.dir()) == std::vector<std::string>{kNew};
       }},
  };
}

TEST(HeldUpdateFolder, ALinkSwappedInAtEveryPointLeadsNowhere) {
  UpdateApp app(UpdateApp::Mode::StateOnly);
  app.start();
  const Offered o = app.offer("99.0.0");
  const fs::path data = app.h->data();
  const auto reset = [&](const Writer& w) {
    fs::remove_all(app.dir());
    fs::remove_all(app.dir().string() + ".moved");
    fs::create_directories(app.dir());
    w.fill(app.dir(), o);
    std::lock_guard lock(app.recorder->mu);
    app.recorder->installed.clear();
  };
  for (const Writer& w : writers()) {
    for (const std::string& swapped : w.swapped) {
      SCOPED_TRACE(w.name + " with " + swapped + " swapped");
      reset(w);
      const int points = points_of([&] { w.run(app, o); });
      EXPECT_TRUE(w.done(app, o));
      ASSERT_GT(points, 0);
      for (int at = 0; at < points; ++at) {
        SCOPED_TRACE(at);
        testing_support::TempDir outside;
        for (const std::string& name : {kOld, kPart, kNew})
          write_file(outside / name, std::string(kTheirs));
        const auto before = tree(outside.path());
        reset(w);
        const auto own = tree(app.dir());
        const fs::path target = fs::is_directory(data / swapped)
                                    ? outside.path()
                                    : outside.path() / fs::path(swapped).filename();
        swapped_at(at, data / swapped, target, [&] { w.run(app, o); });
        ASSERT_EQ(tree(outside.path()), before);
        {
          std::lock_guard lock(app.recorder->mu);
          for (const std::string& installed : app.recorder->installed)
            EXPECT_EQ(installed, o.bundle);
        }
        // What was kept is still there, or what the writer meant to leave.
        undo_swap(data / swapped);
        for (const auto& [name, content] : tree(app.dir())) EXPECT_NE(content, kTheirs) << name;
        if (!own.contains(kNew)) continue;
        const auto now = tree(app.dir());
        const bool installed = !app.recorder->installed.empty();
        EXPECT_TRUE(installed || now.contains(kNew)) << "the kept bundle was lost";
      }
    }
  }
}

}  // namespace
