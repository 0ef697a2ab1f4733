// A collector pass on a player's worth of data, against its anchor in the
// same run: a tracker file of 60 MB with the world tables and a collector
// file of 100,000 facts in a temporary game folder, the fake sightings
// service on loopback answering at once, the load cache without snapshots.
//
// - the anchor: luasv::parse of the same two files;
// - passes with everything already accepted (nothing due) and a cold load
//   cache, each the median of five (goal: at most 2x the anchor): over files
//   untouched since the last pass, over files the game wrote again with the
//   same data (every logout does), over files written again with a few facts
//   more, and the first pass of a fresh start (nothing kept in memory) over
//   files untouched or written again since; then the resident memory of the
//   state kept between passes, beside the size of the file it mirrors;
// - that pass's parts timed one by one, with nothing kept;
// - the first upload's pass (one run's budget of rows): its time, the saves
//   of the delivery state, the bytes they wrote and the state's size.
//
// Usage: sightings_bench [tracker MB, default 60] [collector facts, default 100000] [few]
//
// With "few", only the anchor and the pass over files written again with a
// few facts more run, once each, in the functions `profiled_anchor` and
// `profiled_pass`: under valgrind --tool=callgrind --collect-atstart=no
// --toggle-collect=profiled_anchor (then =profiled_pass) their instruction
// counts make a ratio that the machine's load cannot move.
#include <curl/curl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../common/folder.h"
#include "../common/timing.h"
#include "account/account.h"
#include "fakes/sightings_service.h"
#include "files/files.h"
#include "forever/forever.h"
#include "json/edit.h"
#include "kills/kills.h"
#include "luasv/luasv.h"
#include "net/net.h"
#include "platform/headless/headless.h"
#include "shell/registry.h"
#include "shell/shell.h"
#include "shell/state.h"
#include "sightings/delivery/delivery.h"
#include "sightings/discoveries/discoveries.h"
#include "sightings/sightings.h"
#include "sightings/worker/worker.h"
#include "svgen.h"
#include "wow/wow.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::seconds_since;
using sightings::delivery::Outcome;

constexpr std::string_view kAccount = "ACCOUNT1";
constexpr std::string_view kEmail = "bench@example.com";

[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "sightings_bench: %s\n", why.c_str());
  std::exit(1);
}

void put(const fs::path& p, std::string_view bytes) {
  if (!files::write_atomic(p, bytes, files::Access::Shared)) stop("cannot write " + p.string());
}

std::string ms(double s) {
  return fmt::format("{:.1f} ms", s * 1e3);
}
std::string mib(uint64_t bytes) {
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / 1048576.0);
}

// The saves of the delivery state during a pass: how many, and the bytes
// each left in the file.
struct Saves {
  std::mutex mu;
  size_t count = 0;
  uint64_t bytes = 0;
  double seconds = 0;  // spent saving

  sightings::delivery::Saver saver(const fs::path& file) {
    return [this, file](const fs::path& archive, const sightings::State& state) {
      const auto t = Clock::now();
      auto done = sightings::save(archive, state);
      const double took = seconds_since(t);
      std::error_code ec;
      const auto size = fs::file_size(file, ec);
      std::lock_guard lock(mu);
      ++count;
      bytes += ec ? 0 : size;
      seconds += took;
      return done;
    };
  }
};

// Everything the collector would send from this game folder, recorded as
// accepted, as after a long history of passes.
void accept_everything(const fs::path& archive, const fs::path& game, const json::Value& talvon) {
  auto state = sightings::open_state(archive);
  if (!state) stop("open state: " + state.error().text);
  const std::vector<sightings::TrackerFile> trackers{{std::string(kAccount), talvon}};
  const auto found = sightings::collect_for_run(game, trackers, state->secret, true);
  const std::string gid = sightings::game_id(game);
  size_t rows = 0;
  for (const auto& source : found.sources) {
    for (const auto& part : sightings::discoveries::split(source)) {
      auto& sent = state->sent[sightings::delivery::slot(gid, part)];
      for (const auto& row : sightings::due(part.rows, nullptr)) {
        sent[row.key] = row.checkpoint;
        ++rows;
      }
    }
  }
  if (!sightings::save(archive, *state)) stop("save state");
  fmt::print("accepted before the pass: {} rows in {} slots\n", rows, state->sent.size());
}

// The median of `runs` for work that returns what it built: freeing the
// result is left out of the time.
template <class Work>
double median_of_kept(int runs, Work work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    auto result = work();
    times.push_back(seconds_since(t));
  }
  return bench::median(times);
}

constexpr int kRuns = 5;

// The collector file with its last `n` facts recorded once more at the end,
// in order (the same sightings, made again: every merged row stays as it
// was), under a sequence number that much higher.
std::string with_facts_again(const json::Value& globals, size_t n) {
  const json::Value& table = globals["WowQuillorySightings"];
  std::vector<json::Value> facts(table["facts"].as_array().begin(),
                                 table["facts"].as_array().end());
  const size_t count = facts.size();
  for (size_t i = count - std::min(n, count); i < count; ++i) facts.push_back(facts[i]);
  json::Value grown = json::with_member(table, "facts", json::Value::array(std::move(facts)));
  grown = json::with_member(
      grown, "seq", json::Value(table["seq"].as_int().value_or(0) + static_cast<int64_t>(n)));
  return svgen::to_lua(json::with_member(globals, "WowQuillorySightings", grown));
}

// The process's resident bytes.
uint64_t resident() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t pages = 0;
  statm >> size >> pages;
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Kept out of line, under names of their own, for the "few" mode.
[[gnu::noinline]] std::pair<luasv::Globals, luasv::Globals> profiled_anchor(std::string_view a,
                                                                            std::string_view b) {
  auto x = luasv::parse(a);
  auto y = luasv::parse(b);
  if (!x || !y) stop("parse");
  return {std::move(*x), std::move(*y)};
}

[[gnu::noinline]] sightings::worker::PassEnd profiled_pass(
    const std::function<sightings::worker::PassEnd()>& pass) {
  return pass();
}

}  // namespace

int main(int argc, char** argv) {
  const double mb = argc > 1 ? std::atof(argv[1]) : 60.0;
  const long facts = argc > 2 ? std::atol(argv[2]) : 100'000;
  const bool few_only = argc > 3 && std::string_view(argv[3]) == "few";
  if (!(mb > 0) || facts <= 0) {
    std::fprintf(stderr, "usage: sightings_bench [tracker MB] [collector facts]\n");
    return 2;
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);

  bench::Folder tmp;
  const fs::path game = tmp.path / "_forever_";
  const fs::path saved = game / "WTF" / "Account" / kAccount / "SavedVariables";
  const svgen::Output talvon =
      svgen::generate(static_cast<size_t>(mb * 1024 * 1024), {.world = true});
  const svgen::Output collector = svgen::collector({.facts = static_cast<size_t>(facts)});
  put(saved / "Talvon.lua", talvon.lua);
  put(saved / "WowQuillory.lua", collector.lua);
  for (const char* addon : {"WowQuillory", "QuillorySearch"})
    put(game / "Interface" / "AddOns" / addon / fmt::format("{}.toc", addon), "## Version: 1\n");
  fmt::print("Talvon.lua {} with the world tables, WowQuillory.lua {} with {} facts\n\n",
             mib(talvon.lua.size()), mib(collector.lua.size()), facts);

  // ---- the application, signed in against the fake ----
  fakes::FakeSightings fake;
  auto loads = std::make_shared<wow::LoadCache>();  // no root: no snapshots
  const std::map<std::string, std::string> env{{"XDG_DATA_HOME", (tmp.path / "home").string()},
                                               {"QUILLORY_SITE_URL", fake.site()}};
  auto client = net::Client::create({.user_agent = "Quillory-Bench/1"});
  if (!client) stop("http client");
  std::shared_ptr<account::Account> signed_in;
  std::shared_ptr<const sightings::Context> worker;
  auto app = shell::run(
      std::make_shared<platform::headless::Headless>(),
      [&](shell::Registry& r) {
        r.task_shows_main();
        signed_in = account::install(r, {.client = *client});
        worker = sightings::worker::install(r, {.account = signed_in, .loads = loads},
                                            {.worker = std::nullopt});
      },
      [&](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
      });
  auto& account = *signed_in;
  if (!account.save({.token = "tok",
                     .email = std::string(kEmail),
                     .battletag = "Bench#1",
                     .saved_at = 1,
                     .site = fake.site()}))
    stop("sign-in");
  if (!app->settings()->change([&](settings::Settings& s) {
        s.wow_path = game.string();
        s.share_sightings = true;
        s.sightings_choice_seen = true;
      }))
    stop("settings");
  const auto session = forever::session(account);
  if (!session) stop("no session");
  const fs::path archive = app->data_dir() / "archive";
  const fs::path state_file = archive / sightings::STATE_FILE;
  auto& kill_cache = *worker->kills;
  const auto cold = [&] {
    std::lock_guard a(loads->mu);
    loads->entries.clear();
    std::lock_guard b(kill_cache.mu);
    kill_cache.entries.clear();
  };
  Saves saves;
  const auto pass = [&](bool upload, bool cabinets) {
    return sightings::worker::keep_sightings(
        *worker,
        {.game = game.string(), .session = *session, .upload = upload, .cabinets = cabinets},
        {.now = {}, .delivery = {}, .saver = saves.saver(state_file)});
  };

  // ---- the anchor ----
  const double anchor = median_of_kept(few_only ? 1 : kRuns,
                                       [&] { return profiled_anchor(talvon.lua, collector.lua); });
  fmt::print("anchor: luasv::parse of both files {}\n\n", ms(anchor));

  // ---- nothing due ----
  {
    const auto parsed = luasv::parse(talvon.lua);
    if (!parsed) stop("parse");
    accept_everything(archive, game, parsed->at("TalvonDB"));
  }
  // A first pass records the cabinet, so that nothing at all is due after.
  if (pass(true, true).outcome != Outcome::ByState) stop("the settling pass did not end well");
  const size_t requests_before = fake.requests().size();
  // The game writes every file again at each logout: the same bytes, or a
  // few facts more (here sightings already accepted, seen again by another
  // character, so that nothing is due).
  const auto game_writes = [&](const std::string& collector_lua) {
    put(saved / "Talvon.lua", talvon.lua);
    put(saved / "WowQuillory.lua", collector_lua);
  };
  std::vector<std::string> grown;  // the collector file with a few facts more each time
  for (int i = 1; i <= kRuns; ++i) grown.push_back(with_facts_again(collector.globals, 10 * i));
  if (few_only) {
    game_writes(grown.front());
    cold();
    const auto t = Clock::now();
    const auto end = profiled_pass([&] { return pass(true, true); });
    const double s = seconds_since(t);
    if (end.error || end.outcome != Outcome::ByState) stop("the pass did not end well");
    fmt::print("a few facts more: {} {:.2f}x\n", ms(s), s / anchor);
    return 0;
  }
  size_t passes = 0;
  sightings::worker::PassEnd idle;
  // The median of five, each with a cold load cache; `before` runs first,
  // outside the time.
  const auto timed = [&](const std::function<void(int)>& before) {
    saves.count = 0;
    saves.seconds = 0;
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
      before(i);
      cold();
      const auto t = Clock::now();
      idle = pass(true, true);
      times.push_back(seconds_since(t));
      ++passes;
      if (idle.error) stop("pass: " + idle.error->text);
      if (idle.outcome != Outcome::ByState) stop("a pass found something to do");
    }
    return bench::median(times);
  };
  const auto report = [&](const char* name, double s) {
    fmt::print("  {:<52} {:>10} {:>6.2f}x", name, ms(s), s / anchor);
    if (saves.count > 0)
      fmt::print(" ({} saves of the state, {} in all)", saves.count, ms(saves.seconds));
    fmt::print("\n");
  };
  fmt::print("passes with nothing due, cold load cache (goal: each at most 2x the anchor):\n");
  report("files untouched since the last pass", timed([](int) {}));
  report("files rewritten by the game, same data", timed([&](int) { game_writes(collector.lua); }));
  report("files rewritten by the game, a few facts more",
         timed([&](int i) { game_writes(grown[static_cast<size_t>(i)]); }));
  report("fresh start, files untouched since", timed([&](int) { sightings::forget_kept(); }));
  report("fresh start, files rewritten with the same data since", timed([&](int) {
           game_writes(collector.lua);
           sightings::forget_kept();
         }));
  fmt::print("  {} requests in {} passes, no batch: {}\n", fake.requests().size() - requests_before,
             passes, fake.requests(fakes::FakeSightings::Route::Batch).empty() ? "yes" : "no");
  {
    // What keeping the state between passes costs: the resident memory
    // before and after letting it go.
    // Two passes over changed files, so that every slot has its memo.
    game_writes(grown.front());
    (void)pass(true, true);
    game_writes(collector.lua);
    (void)pass(true, true);
    ::malloc_trim(0);
    const uint64_t with_all = resident();
    (void)sightings::take_row_memos(state_file.parent_path());
    ::malloc_trim(0);
    const uint64_t without_memos = resident();
    sightings::forget_kept();
    ::malloc_trim(0);
    const uint64_t without = resident();
    const auto less = [](uint64_t a, uint64_t b) { return a > b ? a - b : 0; };
    std::error_code size_ec;
    fmt::print(
        "  kept between passes: the state {} resident (the state file it mirrors: {}), "
        "the row memos {}\n\n",
        mib(less(without_memos, without)), mib(fs::file_size(state_file, size_ec)),
        mib(less(with_all, without_memos)));
  }

  // Its parts, one by one, on the same data.
  cold();
  auto t = Clock::now();
  auto loaded = wow::load(*loads, saved / "Talvon.lua", wow::Archive::Skip);
  const double load = seconds_since(t);
  if (!loaded) stop("load");
  auto state = sightings::open_state(archive);
  if (!state) stop("open state");
  t = Clock::now();
  const std::vector<sightings::TrackerFile> trackers{{std::string(kAccount), **loaded}};
  auto found = sightings::collect_for_run(game, trackers, state->secret, true);
  const double collect = seconds_since(t);
  t = Clock::now();
  {
    std::unique_lock held(kill_cache.mu);
    kill_cache.entries.clear();
    (void)kills::scan(game, kill_cache, held);
  }
  const double scan = seconds_since(t);
  t = Clock::now();
  state = sightings::open_state(archive);
  const double open = seconds_since(t);
  if (!state) stop("open state");
  size_t rows = 0;
  for (const auto& s : found.sources) rows += s.rows.size();
  t = Clock::now();
  (void)sightings::delivery::run_guarded({.archive = archive,
                                          .game = game,
                                          .owner = session->owner,
                                          .relay = session->relay(),
                                          .sources = std::move(found.sources),
                                          .imports = {},
                                          .now = wow::now(),
                                          .guard = [] { return true; },
                                          .opened = std::move(*state)});
  const double deliver = seconds_since(t);
  const auto part = [&](const char* name, double s) {
    fmt::print("  {:<44} {:>10} {:>6.2f}x\n", name, ms(s), s / anchor);
  };
  part("load Talvon.lua (parse, through the cache)", load);
  part("collect (collector parse, tracker rows)", collect);
  part("kill scan", scan);
  part("open the delivery state", open);
  part(fmt::format("delivery run over {} rows, nothing due", rows).c_str(), deliver);
  fmt::print("\n");

  // ---- the first upload ----
  std::error_code ec;
  fs::remove(state_file, ec);
  fs::remove(archive / "collection-sent.json", ec);
  cold();
  saves.count = 0;
  saves.bytes = 0;
  const size_t batches_before = fake.batches().size();
  t = Clock::now();
  const auto first = pass(true, true);
  const double first_pass = seconds_since(t);
  if (first.error) stop("pass: " + first.error->text);
  size_t accepted = 0;
  const auto ids = fake.batches();
  for (size_t i = batches_before; i < ids.size(); ++i) accepted += fake.accepted(ids[i]).size();
  fmt::print("first upload's pass: {} (outcome {}), {} rows in {} batches\n", ms(first_pass),
             static_cast<int>(first.outcome), accepted, ids.size() - batches_before);
  fmt::print("  {} saves of the delivery state, {} written; the state is now {}\n", saves.count,
             mib(saves.bytes), mib(fs::file_size(state_file, ec)));
  return 0;
}
