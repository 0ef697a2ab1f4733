#pragma once
// A game folder as the collector addon leaves it: the addon installed, and
// one account whose collector file holds vendor rows (regular), item rows
// (discoveries) and rows that are never sent: one of an unknown kind and
// one whose position gives no cell. Shared by the suite and the driver
// program, so that both collect the same sources.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sightings_test {

namespace fs = std::filesystem;

inline constexpr std::string_view kFixtureInstall = "0123456789abcdef";
inline constexpr std::string_view kFixtureAccount = "ACCOUNT1";
inline constexpr uint64_t kFixtureSeq = 7;
// The signed-in account of the runs on the fixture, and their time.
inline constexpr std::string_view kFixtureOwner = "fedcba9876543210fedcba9876543210";
inline constexpr uint64_t kFixtureNow = 1'700'000'000;

inline void put_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// An installed addon folder: its table of contents.
inline void install_addon(const fs::path& game, std::string_view folder) {
  put_file(game / "Interface" / "AddOns" / folder / fmt::format("{}.toc", folder),
           "## Interface: 11502\n## Version: 1.0.0\n");
}

// The collector file of `kFixtureAccount` with `regular` vendor rows and
// `discovery` item rows. With `trophies`, the file also reports that many
// creatures waiting for trophy art, both as facts (ahead of the item rows)
// and in the addon's own trophy table, so that two parts feed one slot. With
// `accounts` above 1, further accounts hold copies of the same file, as a
// copied game folder leaves them.
inline void write_fixture_game(const fs::path& game, size_t regular, size_t discovery,
                               size_t trophies = 0, size_t accounts = 1) {
  install_addon(game, "WowQuillory");
  std::string facts;
  std::string pending;
  for (size_t i = 1; i <= trophies; ++i) {
    facts += fmt::format(
        "{{ d = {{ k = \"trophy_pending\", npc = {}, name = \"Beast {}\", zone = \"Vale\", "
        "kills = 2 }}, c = \"Alice-Realm\" }},\n",
        7000 + i, i);
    pending +=
        fmt::format("[{}] = {{ name = \"Beast {}\", zone = \"Vale\", kills = 2 }},\n", 7000 + i, i);
  }
  for (size_t i = 1; i <= regular; ++i)
    facts += fmt::format(
        "{{ d = {{ k = \"vendor\", npc = 11, item = {} }}, c = \"Alice-Realm\" }},\n", i);
  for (size_t i = 1; i <= discovery; ++i)
    facts +=
        fmt::format("{{ d = {{ k = \"item\", item = {} }}, c = \"Alice-Realm\" }},\n", 5000 + i);
  // Never sent: a kind nobody knows, and a creature whose place has no cell.
  facts += "{ d = { k = \"bogus\", item = 1 }, c = \"Alice-Realm\" },\n";
  facts += "{ d = { k = \"npc\", npc = 9, map = 1, x = 2.5, y = 0.5 }, c = \"Alice-Realm\" },\n";
  std::string text = fmt::format(R"(WowQuillorySightings = {{
  v = 1, id = "{}", seq = {},
  client = {{ version = "1.15.2", build = "58238", locale = "enUS", region = 1, ruleset = "classic" }},
  characters = {{ ["Alice-Realm"] = {{ name = "Alice", level = 60 }} }},
  facts = {{
{}  }},
}}
)",
                                 kFixtureInstall, kFixtureSeq, facts);
  if (trophies > 0)
    text += fmt::format("WowQuilloryDB = {{ schemaVersion = 1, pending = {{\n{}}} }}\n", pending);
  for (size_t a = 1; a <= accounts; ++a) {
    const std::string account =
        a == 1 ? std::string(kFixtureAccount) : fmt::format("{}{}", kFixtureAccount, a);
    put_file(game / "WTF" / "Account" / account / "SavedVariables" / "WowQuillory.lua", text);
  }
}

}  // namespace sightings_test
