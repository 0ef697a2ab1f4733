/*
 * Turns a character table into a CharacterSheet and writes that sheet as JSON. build passes each
 * member of the table to its own section reader, and an entry that cannot be read is dropped while
 * its neighbours stay. Gear, mail items and reputation are put in their final order while being
 * read, so the writer emits the lists as stored. Sections held as optionals keep "absent" apart
 * from "empty" all the way to the output, as null against an empty list or a zero count.
 */
#include "sheet/sheet.h"

#include <algorithm>
#include <limits>

#include "common/saturate.h"
#include "text/text.h"

namespace sheet {

namespace {

using sat::add;
using sat::sub;

bool is_list(const json::Value& v) {
  return v.is_array() || v.is_object();
}

// A slot key: an optional "+" and decimal digits name the slot by number
// (1 to 19, anything else drops the entry); otherwise one of the slot keys.
std::optional<size_t> slot_of(std::string_view key) {
  // "+5" and "5" name the same slot. A lone "+" leaves no digits and falls through to the name
  // lookup, where nothing matches.
  std::string_view digits = key.starts_with('+') ? key.substr(1) : key;
  if (!digits.empty() && text::all_ascii_digits(digits)) {
    uint64_t n = 0;
    for (char c : digits) {
      n = n * 10 + static_cast<uint64_t>(c - '0');
      // Checking after every digit stops long before n could overflow: "123" goes 1, 12 and is
      // rejected there only if above 19, so it ends at 123. Leading zeros do no harm: "007" is
      // slot 7.
      if (n > SLOTS.size()) return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    return static_cast<size_t>(n);
  }
  for (size_t i = 0; i < SLOTS.size(); ++i) {
    // The match is exact, including case, and the result counts from 1 like the numeric keys.
    if (SLOTS[i].key == key) return i + 1;
  }
  return std::nullopt;
}

// Ranks count from 1 and ASCII case is ignored: "friendly" matches index 4 and gives 5.
std::optional<int64_t> rank_of_word(std::string_view word) {
  for (size_t i = 0; i < STANDINGS.size(); ++i) {
    const std::string_view w = STANDINGS[i];
    if (text::ascii_iequals(w, word)) {
      return static_cast<int64_t>(i + 1);
    }
  }
  return std::nullopt;
}

std::optional<Standing> standing_line(std::string name, const json::Value& v) {
  const json::Value* standing = v.find("standing");
  if (standing == nullptr) return std::nullopt;  // also when `v` is no object
  Standing line{.name = std::move(name)};
  if (auto word = standing->as_string()) {
    // An unknown word ranks as neutral, but its own text is kept for display.
    line.rank = rank_of_word(*word).value_or(4);
    line.standing = std::string(*word);
  } else {
    auto n = rounded_int(*standing);
    if (!n) return std::nullopt;
    // The clamp also keeps the index below inside STANDINGS: 0 becomes 1 (Hated), 12 becomes 8
    // (Exalted).
    line.rank = std::clamp<int64_t>(*n, 1, 8);
    line.standing = std::string(STANDINGS[static_cast<size_t>(line.rank - 1)]);
  }
  // Both figures are measured from the start of the standing: min 3000, value 4500 and max 9000
  // give 1500 of 6000. Missing or unreadable numbers count as 0, and a value below min ends at 0.
  const int64_t min = rounded_int(v["min"]).value_or(0);
  line.value = std::max<int64_t>(sub(rounded_int(v["value"]).value_or(0), min), 0);
  line.max = std::max<int64_t>(sub(rounded_int(v["max"]).value_or(0), min), 0);
  // Neutral without progress is every faction the player never met.
  if (line.rank == 4 && line.value == 0) return std::nullopt;
  return line;
}

void write_stacks(json::Writer& out, const std::vector<Stack>& stacks) {
  out.begin_array();
  for (const auto& s : stacks) write(out, s);
  out.end_array();
}

}  // namespace

// ---- sections ----

std::vector<Gear> gear(const json::Value& g) {
  const json::Value& slots = g["slots"];
  std::vector<std::pair<size_t, Stack>> kept;
  if (slots.is_array()) {
    auto items = slots.as_array();
    // The position is the slot number, so an unreadable item leaves its slot out without shifting
    // later ones. Entries past the last slot are ignored.
    for (size_t i = 0; i < items.size() && i < SLOTS.size(); ++i) {
      if (auto s = stack(items[i])) kept.emplace_back(i + 1, std::move(*s));
    }
  } else {
    for (const auto& m : slots.as_object()) {
      auto slot = slot_of(m.key());
      if (!slot) continue;
      if (auto s = stack(m.value())) kept.emplace_back(*slot, std::move(*s));
    }
  }
  // Object entries need not arrive in slot order. The stable sort keeps two keys for one slot,
  // such as "1" and "HeadSlot", both present and in the order they were met.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Gear> out;
  out.reserve(kept.size());
  for (auto& [slot, s] : kept) {
    // Both rings share one label, as do both trinkets, so only their order tells them apart here.
    out.push_back(Gear{.slot = std::string(SLOTS[slot - 1].label),
                       .id = s.id,
                       .name = std::move(s.name),
                       .quality = s.quality});
  }
  return out;
}

std::optional<Mail> mail(const json::Value& m) {
  // No list means no mail section, while an empty list still gives a Mail with zero letters.
  if (!is_list(m)) return std::nullopt;
  std::vector<const json::Value*> letters;
  // The letters are either the array itself or the "letters" member of an object. The pointers
  // borrow from m and are used only within this call.
  if (m.is_array()) {
    for (const auto& v : m.as_array()) letters.push_back(&v);
  } else {
    letters = values(m["letters"]);
  }
  Mail out;
  std::vector<Stack> stacks;
  for (const json::Value* letter : letters) {
    if (!letter->is_object()) continue;
    ++out.letters;
    const json::Value* cod = letter->find("cod");
    // Rounding comes first, so a charge of 0.4 counts as none, while a negative one still counts
    // as cash-on-delivery. Such a letter adds no money, but it is counted and its items are
    // listed.
    const bool cash_on_delivery = cod != nullptr && rounded_int(*cod).value_or(0) != 0;
    if (!cash_on_delivery)
      out.money = add(out.money, std::max<int64_t>(rounded_int((*letter)["money"]).value_or(0), 0));
    for (const json::Value* item : values((*letter)["items"])) {
      if (auto s = stack(*item)) stacks.push_back(std::move(*s));
    }
  }
  // Merging once after the loop folds equal items from different letters into one stack.
  out.items = merge(std::move(stacks));
  return out;
}

std::vector<Standing> reputation(const json::Value& r) {
  std::vector<Standing> out;
  if (r.is_array()) {
    for (const auto& v : r.as_array()) {
      if (!v.is_object()) continue;
      auto name = words(v["name"]);
      if (!name) continue;
      if (auto line = standing_line(std::move(*name), v)) out.push_back(std::move(*line));
    }
  } else {
    for (const auto& m : r.as_object()) {
      // A keyed table may hold the faction name only as its key, so the key stands in when the
      // entry has no usable name. List entries have no such fallback and are skipped.
      std::string name = m.value().is_object()
                             ? words(m.value()["name"]).value_or(std::string(m.key()))
                             : std::string(m.key());
      if (auto line = standing_line(std::move(name), m.value())) out.push_back(std::move(*line));
    }
  }
  // Rank decides first because value only measures progress inside one standing: rank 5 with 100
  // comes before rank 4 with 2900. The name makes the order of ties predictable.
  std::stable_sort(out.begin(), out.end(), [](const Standing& a, const Standing& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    if (a.value != b.value) return a.value > b.value;
    return a.name < b.name;
  });
  return out;
}

CharacterSheet build(CharacterSummary summary, const json::Value& c) {
  CharacterSheet s{.summary = std::move(summary)};
  // The summary is already in place, so a table of the wrong kind still yields a sheet that
  // carries it.
  if (!c.is_object()) return s;
  const json::Value& g = c["gear"];
  if (g.is_object()) {
    s.gear = gear(g);
    s.item_level = g["itemLevel"].as_number();
  }
  // The check leaves the optional empty for a missing or wrongly shaped section, whereas calling
  // the reader regardless would turn it into an empty list. Only the stacks are kept; the slot
  // counts are discarded.
  if (is_list(c["bags"])) s.bags = containers(c["bags"]).items;
  if (is_list(c["bank"])) s.bank = containers(c["bank"]).items;
  s.mail = mail(c["mail"]);
  if (is_list(c["questLog"])) s.quests = quests(c["questLog"]);
  if (is_list(c["professions"])) s.professions = skills(c["professions"]);
  s.reputation = reputation(c["reputation"]);
  return s;
}

// ---- writing ----

void write(json::Writer& out, const CharacterSheet& s) {
  out.begin_object();
  out.key("summary");
  write(out, s.summary);
  out.key("gear").begin_array();
  for (const auto& g : s.gear) {
    out.begin_object();
    out.key("slot").value(json::Value(g.slot));
    out.key("id");
    out.value(g.id);
    out.key("name").value(json::Value(g.name));
    out.key("quality");
    out.value(g.quality);
    out.end_object();
  }
  out.end_array();
  // A non-finite level becomes null in the value model.
  out.key("itemLevel").value(s.item_level ? json::Value(*s.item_level) : json::Value());
  // Each pair points at an optional, so one dereference tests for presence and the second reaches
  // the list.
  for (auto [key, stacks] : {std::pair{"bags", &s.bags}, std::pair{"bank", &s.bank}}) {
    out.key(key);
    if (*stacks) {
      write_stacks(out, **stacks);
    } else {
      out.null();
    }
  }
  out.key("mail");
  if (s.mail) {
    out.begin_object();
    out.key("letters").value(json::Value(s.mail->letters));
    out.key("money").value(json::Value(s.mail->money));
    out.key("items");
    write_stacks(out, s.mail->items);
    out.end_object();
  } else {
    out.null();
  }
  out.key("quests");
  if (s.quests) {
    out.begin_array();
    for (const auto& q : *s.quests) write(out, q);
    out.end_array();
  } else {
    out.null();
  }
  out.key("professions").begin_array();
  for (const auto& p : s.professions) write(out, p);
  out.end_array();
  out.key("reputation").begin_array();
  for (const auto& r : s.reputation) {
    out.begin_object();
    out.key("name").value(json::Value(r.name));
    out.key("standing").value(json::Value(r.standing));
    out.key("rank").value(json::Value(r.rank));
    out.key("value").value(json::Value(r.value));
    out.key("max").value(json::Value(r.max));
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

std::string to_json(const CharacterSheet& s) {
  json::Writer out;
  write(out, s);
  return out.take();
}

}  // namespace sheet
