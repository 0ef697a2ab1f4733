// The parts of a roster refresh and of the battlenet_characters body that
// grow with the number of characters, at one large account: every
// character is both in the service's list (with a repeat of each) and in
// the tracker addon's saved data.
//
// refresh: the characters answer read and parsed, each character turned
// into an own entry, the saved data's characters (through a warm load
// cache, as a refresh finds it), and the two merges.
// body: the sheets of the kept list, one detail file looked up per
// character, written as the command's JSON answer.
//
// Usage: roster_bench [characters, default 160000]
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/folder.h"
#include "../common/timing.h"
#include "files/files.h"
#include "forever/forever.h"
#include "forever/page.h"
#include "json/json.h"
#include "wow/wow.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEmail = "ada@example.com";

// A slug of two runs of letters, distinct for every i.
std::string letters(size_t i) {
  std::string out;
  do {
    out += static_cast<char>('a' + i % 26);
    i /= 26;
  } while (i > 0);
  return out;
}

// The best of three runs of `work`, in wall-clock and in processor
// seconds: on a busy machine the second tells what the work itself costs.
struct Times {
  double wall = 1e300;
  double cpu = 1e300;
};
template <class Work>
Times best_of_three(Work work) {
  Times best;
  for (int i = 0; i < 3; ++i) {
    const std::clock_t c = std::clock();
    best.wall = std::min(best.wall, bench::best_of(1, work));
    best.cpu = std::min(best.cpu, static_cast<double>(std::clock() - c) / CLOCKS_PER_SEC);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 160'000;
  if (n <= 0) {
    std::fprintf(stderr, "usage: roster_bench [characters]\n");
    return 2;
  }
  const size_t count = static_cast<size_t>(n);
  bench::Folder tmp;
  const uint64_t now = wow::now();

  // The service's answer: each character twice, the repeat with a guild.
  std::string answer = R"({"fetchedAt":)" + std::to_string(now - 60) + R"(,"characters":[)";
  // The saved data of one account folder.
  std::string lua =
      "TalvonDB = {\n[\"client\"] = {[\"regionName\"] = \"US\"},\n[\"characters\"] = {\n";
  for (size_t i = 0; i < count; ++i) {
    const std::string name = letters(i);
    const std::string slug = name + "-" + letters(count - i);
    for (int repeat = 0; repeat < 2; ++repeat) {
      if (i > 0 || repeat > 0) answer += ',';
      answer += fmt::format(R"({{"region":"{}","slug":"{}","level":{}{}}})", i % 2 ? "us" : "eu",
                            slug, 10 + i % 50, repeat ? R"(,"guild":{"name":"Night Watch"})" : "");
    }
    lua += fmt::format(
        "[\"{}\"] = {{[\"identity\"] = {{[\"name\"] = \"{}\", [\"surname\"] = \"{}\"}}, "
        "[\"progress\"] = {{[\"level\"] = 60}}}},\n",
        slug, name, letters(count - i));
  }
  answer += "]}";
  lua += "}\n}\n";
  const fs::path game = tmp.path / "game";
  if (!files::write_atomic(game / "WTF" / "Account" / "ACC" / "SavedVariables" / "Talvon.lua", lua,
                           files::Access::Shared)) {
    return 1;
  }
  wow::LoadCache cache;
  const std::optional<fs::path> folder = game;
  (void)forever::own_from_saved_data(folder, cache);  // the cache as a refresh finds it

  size_t own_count = 0;
  const Times refresh = best_of_three([&] {
    const auto value = json::parse(answer);
    if (!value) std::abort();
    const auto list = forever::AccountCharacters::parse(*value, now);
    std::vector<forever::Own> listed;
    for (const json::Value& c : list.characters) {
      if (auto o = forever::own_from_character(c)) listed.push_back(std::move(*o));
    }
    auto saved = forever::own_from_saved_data(folder, cache);
    own_count = forever::merge(std::move(saved), forever::merge({}, listed)).size();
  });

  // The kept list of the signed-in account, written as a refresh writes it.
  const fs::path roster = tmp.path / "archive" / "forever";
  auto kept = forever::AccountCharacters::parse(*json::parse(answer), now);
  kept.account = forever::owner(kEmail);
  if (!forever::write(roster / forever::ACCOUNT_CHARACTERS_FILE, kept)) return 1;
  size_t sheets = 0;
  size_t bytes = 0;
  const Times body =
      best_of_three([&] { bytes = forever::battlenet_json(roster, kEmail, now).size(); });
  sheets = forever::battlenet_sheets(roster, kEmail, now).size();

  fmt::print("{} characters ({} own, {} sheets, a body of {} bytes)\n", count, own_count, sheets,
             bytes);
  fmt::print("refresh: {:.3f} s ({:.3f} s of processor time)\n", refresh.wall, refresh.cpu);
  fmt::print("body:    {:.3f} s ({:.3f} s of processor time)\n", body.wall, body.cpu);
  return 0;
}
