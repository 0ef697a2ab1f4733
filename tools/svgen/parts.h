#pragma once
// The pieces the generators share: a portable random source, made-up names,
// an item catalogue with chat links, and builders of Lua-shaped values.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"

namespace svgen::parts {

using json::Value;
using Members = std::vector<std::pair<std::string, Value>>;

// splitmix64: small, fast, and the same on every platform (the standard
// distributions are not).
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int64_t range(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
  }
  bool chance(int percent) { return range(1, 100) <= percent; }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  template <class T, size_t N>
  const T& pick(const std::array<T, N>& a) {
    return a[static_cast<size_t>(range(0, N - 1))];
  }

 private:
  uint64_t s_;
};

constexpr uint64_t kSeed = 0x5EED'7A17'0DB0'0001ull;
constexpr int64_t kNow = 1'700'000'000;

constexpr std::array<std::string_view, 24> kSyllables = {
    "ka", "ra",  "vel", "dor", "in",  "ash", "mor",  "eth", "ul",  "an",  "syl", "ith",
    "or", "ren", "tha", "gar", "bel", "lo",  "quin", "zar", "fen", "dri", "mok", "ea"};
constexpr std::array<std::string_view, 5> kAccented = {"é", "ö", "á", "ß", "ï"};
constexpr std::array<std::string_view, 9> kClasses = {
    "WARRIOR", "PALADIN", "HUNTER", "ROGUE", "PRIEST", "SHAMAN", "MAGE", "WARLOCK", "DRUID"};
constexpr std::array<std::string_view, 8> kRaces = {"Human", "Dwarf",  "NightElf", "Gnome",
                                                    "Orc",   "Undead", "Tauren",   "Troll"};
constexpr std::array<std::string_view, 16> kAdjectives = {
    "Worn",   "Tarnished", "Runed",  "Heavy",  "Fine",      "Gleaming", "Ancient", "Sturdy",
    "Frayed", "Bright",    "Savage", "Mystic", "Burnished", "Twisted",  "Quilted", "Ornate"};
constexpr std::array<std::string_view, 16> kNouns = {
    "Shortsword", "Leggings", "Gloves", "Buckler", "Cloak",  "Boots",       "Girdle",     "Wand",
    "Staff",      "Bracers",  "Helm",   "Ring",    "Potion", "Linen Cloth", "Copper Ore", "Scroll"};
constexpr std::array<std::string_view, 8> kSuffixes = {
    "", "", "", " of the Bear", " of the Owl", " of Agility", " of Stamina", " of the Falcon"};
constexpr std::array<std::string_view, 8> kColours = {"9d9d9d", "ffffff", "1eff00", "0070dd",
                                                      "a335ee", "ff8000", "e6cc80", "00ccff"};
constexpr std::array<std::string_view, 10> kZones = {
    "Elwyn Vale", "Duskmarch", "Thornwild",   "Saltreach Coast", "The Barrens of Ur",
    "Ironpeak",   "Mistfen",   "Glimmerdeep", "Ashen Steppe",    "Kor'thal Highlands"};
constexpr std::array<std::string_view, 8> kProfessions = {"Mining",    "Herbalism",     "Skinning",
                                                          "Tailoring", "Blacksmithing", "Alchemy",
                                                          "Cooking",   "First Aid"};

// In place: a string moved through a by-value parameter and back is a copy
// GCC's -O3 flow analysis loses track of (it then reads the moved-into
// short-string buffer as uninitialised).
inline void capitalise(std::string& s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 32);
}

inline std::string made_up_name(Rng& r, int syllables) {
  std::string s;
  for (int i = 0; i < syllables; ++i) s += r.pick(kSyllables);
  if (r.chance(8)) s += r.pick(kAccented);  // some player names carry accents
  capitalise(s);
  return s;
}

struct Item {
  int64_t id;
  std::string name;
  int quality;
  std::string link;
};

inline std::vector<Item> catalogue(Rng& r, size_t count) {
  std::set<int64_t> ids;
  while (ids.size() < count) ids.insert(r.range(100, 215'000));
  std::vector<Item> items;
  for (int64_t id : ids) {
    std::string name =
        fmt::format("{} {}{}", r.pick(kAdjectives), r.pick(kNouns), r.pick(kSuffixes));
    int quality = static_cast<int>(std::min<int64_t>(r.range(0, 9), 5) * r.range(0, 1));
    std::string link =
        fmt::format("|cff{}|Hitem:{}::::::::{}:::::::::|h[{}]|h|r",
                    kColours[static_cast<size_t>(quality)], id, r.range(1, 60), name);
    items.push_back({id, std::move(name), quality, std::move(link)});
  }
  return items;
}

inline Value object(Members m) {
  return Value::object(std::move(m));
}

// A Lua list: an empty Lua table is never an array.
inline Value list(std::vector<Value> v) {
  return v.empty() ? Value::empty_object() : Value::array(std::move(v));
}

// Slots numbered from 1 (bag slots, gear slots): a Lua table the reader sees
// as an array when none is missing, else as an object keyed by number.
inline Value numbered(Members m) {
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i].first != std::to_string(i + 1)) return object(std::move(m));
  }
  std::vector<Value> values;
  for (auto& [key, value] : m) values.push_back(std::move(value));
  return list(std::move(values));
}

inline Value floating(Rng& r, int64_t lo, int64_t hi, int decimals) {
  int64_t scale = decimals == 1 ? 10 : decimals == 2 ? 100 : 1000;
  // Keep it away from whole numbers so that it stays recognisably a float.
  int64_t v = r.range(lo * scale, hi * scale - 1) | 1;
  return Value(static_cast<double>(v) / static_cast<double>(scale));
}

}  // namespace svgen::parts
