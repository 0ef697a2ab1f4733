// An uploads pass over one large day whose parts are all recorded already,
// so that it sends nothing, against its anchor in the same run: reading the
// snapshot (archive::read_gz) plus one compact write of its talvonDB. The
// pass does that much and more (cleaning, cutting, a digest per part); the
// goal is at most 1.5 times the anchor.
//
// Usage: uploads_pass [size of the day's JSON in MB, default 60]
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../common/folder.h"
#include "../common/timing.h"
#include "archive/archive.h"
#include "files/files.h"
#include "json/json.h"
#include "svgen.h"
#include "uploads/pass.h"

namespace {

namespace fs = std::filesystem;
using bench::best_of;

// 2024-03-01 12:00 UTC: the day of the snapshot is today, which `through`
// never covers, so every pass reads the whole day.
constexpr uint64_t kNow = 1'709'294'400;

}  // namespace

int main(int argc, char** argv) {
  const double mb = argc > 1 ? std::atof(argv[1]) : 60.0;
  if (!(mb > 0)) {
    std::fprintf(stderr, "usage: uploads_pass [MB]\n");
    return 2;
  }
  bench::Folder tmp;
  // The generator sizes its Lua text; JSON is shorter, so ask again for
  // more once the first try tells by how much.
  const size_t goal = static_cast<size_t>(mb * 1024 * 1024);
  svgen::Output data = svgen::generate(goal);
  if (data.json.size() < goal) {
    data =
        svgen::generate(static_cast<size_t>(static_cast<double>(goal) * goal / data.json.size()));
  }
  const json::Value snapshot = json::Value::object(
      {{"account", "ACCOUNT"}, {"savedAt", 1'709'290'000}, {"talvonDB", data.globals["TalvonDB"]}});
  const std::string text = json::to_string(snapshot);
  const auto gz = archive::gzip(text);
  if (!gz) return 1;
  const fs::path day = tmp.path / "addon" / "ACCOUNT" / (archive::day(kNow) + ".json.gz");
  fs::create_directories(day.parent_path());
  if (!files::write_atomic(day, *gz, files::Access::Private)) return 1;
  fmt::print("one day: {:.1f} MB of JSON, {:.1f} MB gzip-compressed\n", text.size() / 1048576.0,
             gz->size() / 1048576.0);

  // The first pass records every part; later ones find them all known.
  size_t parts = 0;
  const auto record = [&](const uploads::Upload&) {
    ++parts;
    return uploads::Outcome::Sent;
  };
  if (uploads::run(tmp.path, kNow, record) != uploads::End::Done) return 1;
  bool sent = false;
  const double pass = best_of(3, [&] {
    const auto end = uploads::run(tmp.path, kNow, [&](const uploads::Upload&) {
      sent = true;
      return uploads::Outcome::Failed;
    });
    if (end != uploads::End::Done) sent = true;
  });
  if (sent) {
    std::fprintf(stderr, "a pass over recorded parts sent something\n");
    return 1;
  }

  size_t written = 0;
  const double anchor = best_of(3, [&] {
    const auto read = archive::read_gz(day);
    if (!read) std::abort();
    written = json::to_string((*read)["talvonDB"]).size();
  });
  fmt::print("{} parts, all recorded: the pass sends nothing\n", parts);
  fmt::print("uploads pass: {:.1f} ms\n", pass * 1e3);
  fmt::print("read_gz + one compact write of talvonDB ({:.1f} MB): {:.1f} ms\n",
             written / 1048576.0, anchor * 1e3);
  fmt::print("ratio: {:.2f}x (goal: at most 1.5x)\n", pass / anchor);
  return 0;
}
