/*
 * Turns JSON character objects into a region and a lower-cased slug, and carries the account's
 * list between the service's answer, its file and its readers. An answer is filtered by parse,
 * then serialised and written; reading goes back through list_of, with the expiry check and then
 * the owner check laid on top. On the read path a missing file, a bad record, an expired list and
 * another owner's list all end as nullopt, so a caller cannot tell them apart.
 */
#include "forever/identity.h"

#include <re2/re2.h>

#include "forever/codec.h"
#include "text/text.h"

namespace forever {

namespace {

// Letters on each side of a slug's hyphen, at most.
constexpr size_t MAX_SLUG_SIDE = 32;

}  // namespace

// These texts also go into request bodies and name the region folders, so a changed text would no
// longer find the files already kept.
std::string_view name(Region region) {
  return region == Region::Eu ? "eu" : "us";
}

std::optional<Region> region_named(std::string_view text) {
  // Only the ASCII letters change case: no other character can become part
  // of "US" or "EU".
  const std::string_view trimmed = text::trim(text);
  if (text::ascii_iequals(trimmed, "us")) return Region::Us;
  if (text::ascii_iequals(trimmed, "eu")) return Region::Eu;
  return std::nullopt;
}

// The slug's shape is not checked here: " Anna-Bell " becomes "anna-bell", but "anna" passes too.
// Code that asks the service for details applies is_forever_slug itself.
std::optional<Identity> identified(const json::Value& character) {
  if (!character.is_object()) return std::nullopt;
  const auto region_text = character["region"].as_string();
  if (!region_text) return std::nullopt;
  const auto region = region_named(*region_text);
  if (!region) return std::nullopt;
  const auto slug = character["slug"].as_string();
  if (!slug) return std::nullopt;
  std::string lowered = text::to_lower(text::trim(*slug));
  if (lowered.empty()) return std::nullopt;
  return Identity{.region = *region, .slug = std::move(lowered)};
}

bool is_forever_slug(std::string_view slug) {
  // The pattern leaves the length of each side to the count below: written
  // as {1,32}, each of the 64 letter places becomes a copy of the two large
  // letter classes, a program of some 12 MB and 50 ms to compile.
  static const re2::RE2 pattern(R"(([\p{Ll}\p{Lo}]+)-([\p{Ll}\p{Lo}]+))");
  // Both are views into `slug`. Letters are counted, not bytes, so 32 two-byte letters on one side
  // still pass. Neither class contains the hyphen, so "a-b-c" does not match.
  re2::StringPiece first;
  re2::StringPiece second;
  if (!re2::RE2::FullMatch(slug, pattern, &first, &second)) return false;
  return text::char_count(first) <= MAX_SLUG_SIDE && text::char_count(second) <= MAX_SLUG_SIDE;
}

uint64_t age(uint64_t stamp, uint64_t now) {
  // Unsigned subtraction would wrap: a stamp of 100 read at 90 would look immensely old and expire
  // at once.
  return now > stamp ? now - stamp : 0;
}

AccountCharacters AccountCharacters::parse(const json::Value& answer, uint64_t now) {
  // `account` stays none here. Until it is set, saved_account_characters refuses the list for
  // every owner.
  AccountCharacters list{.saved_at = now};
  const auto characters = answer["characters"].as_array();
  list.characters.reserve(characters.size());
  for (const json::Value& c : characters) {
    if (identified(c)) list.characters.push_back(c);
  }
  // A negative number would become a huge stamp in the cast, which age() takes for the future, and
  // the list would not expire.
  if (const auto at = answer["fetchedAt"].as_int(); at && *at >= 0) {
    list.fetched_at = static_cast<uint64_t>(*at);
  }
  return list;
}

std::string to_json(const AccountCharacters& list) {
  json::Writer w;
  w.begin_object();
  w.key("fetchedAt").value(unsigned_value(list.fetched_at));
  w.key("savedAt").value(unsigned_value(list.saved_at));
  w.key("account").value(list.account);
  w.key("characters").begin_array();
  for (const json::Value& c : list.characters) w.value(c);
  w.end_array();
  w.end_object();
  return w.take();
}

Checked<AccountCharacters> decode_account_characters(const json::Value& v) {
  const Place at;
  const Fields f = TRY(Fields::of(v, at));
  AccountCharacters list;
  TRY(f.required("characters", list.characters));
  TRY(f.optional("fetchedAt", list.fetched_at));
  // Without either stamp the record dates from 0, which counts as expired.
  TRY(f.defaulted("savedAt", list.saved_at));
  TRY(f.optional("account", list.account));
  return list;
}

namespace {

std::optional<AccountCharacters> list_of(const std::optional<json::Value>& value) {
  if (!value) return std::nullopt;
  auto list = decode_account_characters(*value);
  if (!list) return std::nullopt;
  return std::move(*list);
}

}  // namespace

std::optional<AccountCharacters> read_account_characters(const files::Held& roster) {
  return list_of(read_file_value(roster, ACCOUNT_CHARACTERS_FILE));
}

bool write(const files::Held& roster, const AccountCharacters& list) {
  return write_file(roster, ACCOUNT_CHARACTERS_FILE, to_json(list));
}

std::optional<AccountCharacters> read_account_characters(const fs::path& path) {
  return list_of(read_file_value(path));
}

bool write(const fs::path& path, const AccountCharacters& list) {
  return write_file(path, to_json(list));
}

std::optional<AccountCharacters> unexpired_list(const files::Held& roster, uint64_t now) {
  auto list = read_account_characters(roster);
  // The age runs from the fetch, not the receipt: a list fetched 30 days ago but saved yesterday
  // is expired.
  if (!list || expired(list->fetched_at.value_or(list->saved_at), now)) return std::nullopt;
  return list;
}

std::optional<AccountCharacters> saved_account_characters(const files::Held& roster, uint64_t now,
                                                          std::string_view owner) {
  auto list = unexpired_list(roster, now);
  if (!list || list->account != owner) return std::nullopt;
  return list;
}

bool relink_due(const AccountCharacters& list, uint64_t now) {
  // Unlike the expiry, this has no fallback to `saved_at`. Due at 25 days, it leaves four days
  // before the list expires.
  return !list.fetched_at || age(*list.fetched_at, now) >= RELINK_SECS;
}

}  // namespace forever
