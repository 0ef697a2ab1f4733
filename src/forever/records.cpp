/*
 * Turns JSON into typed roster records and back, and names the files that hold them. Reading goes
 * from a parsed value through a decode overload per record, which calls those of its nested
 * records and stops at the first error; writing goes through the matching put overloads into one
 * json::Writer. The key names and their order are spelled out once in decode and again in put, so
 * a change to a record has to be made in both. Prune deletes any character or guild file these
 * readers reject, so a newly required key costs the files already kept.
 */
#include "forever/records.h"

#include <fmt/format.h>

#include <algorithm>

#include "archive/archive.h"
#include "files/files.h"
#include "forever/codec.h"
#include "text/text.h"

namespace forever {

// The typed readers of the parts, one per record in table order. Declared
// first so that the list and map readers find every one of them.
Checked<void> decode(const json::Value& v, const Place& at, GuildRef& out);
Checked<void> decode(const json::Value& v, const Place& at, MemberCharacter& out);
Checked<void> decode(const json::Value& v, const Place& at, Recipe& out);
Checked<void> decode(const json::Value& v, const Place& at, Tier& out);
Checked<void> decode(const json::Value& v, const Place& at, Profession& out);
Checked<void> decode(const json::Value& v, const Place& at, Equipment& out);
Checked<void> decode(const json::Value& v, const Place& at, MemberResponse& out);
Checked<void> decode(const json::Value& v, const Place& at, GuildInfo& out);
Checked<void> decode(const json::Value& v, const Place& at, GuildMember& out);

// The fields are read in the order written here, and TRY leaves at the first failure: an object
// with only `id` fails at `name`, and `slug` is not looked at. All the decode overloads work this
// way, so `out` may be half filled when an error comes back.
Checked<void> decode(const json::Value& v, const Place& at, GuildRef& out) {
  const Fields f = TRY(Fields::of(v, at));
  TRY(f.required("id", out.id));
  TRY(f.required("name", out.name));
  TRY(f.required("slug", out.slug));
  return {};
}

Checked<void> decode(const json::Value& v, const Place& at, MemberCharacter& out) {
  const Fields f = TRY(Fields::of(v, at));
  TRY(f.required("slug", out.slug));
  TRY(f.required("name", out.name));
  TRY(f.optional("surnameHuman", out.surname_human));
  TRY(f.required("level", out.level));
  TRY(f.optional("classId", out.class_id));
  TRY(f.optional("raceId", out.race_id));
  TRY(f.optional("averageItemLevel", out.average_item_level));
  TRY(f.optional("equippedItemLevel", out.equipped_item_level));
  TRY(f.optional("lastLogin", out.last_login));
  // Optional concerns the key, not its contents: a guild that is there but breaks a rule of
  // GuildRef fails the whole character rather than reading as no guild.
  TRY(f.optional("guild", out.guild));
  return {};
}

Checked<void> decode(const json::Value& v, const Place& at, Recipe& out) {
  const Fields f = TRY(Fields::of(v, at));
  TRY(f.required("id", out.id));
  TRY(f.required("name", out.name));
  return {};
}

Checked<void> decode(const json::Value& v, const Place& at, Tier& out) {
  const Fields f = TRY(Fields::of(v, at));
  TRY(f.optional("id", out.id));
  TRY(f.optional("name", out.name));
  TRY(f.required("skill", out.skill));
  TRY(f.required("maxSkill", out.max_skill));
  // A tier that has no recipes must still carry the key. When it is missing from the first tier of
  // the first profession, the error passes up through Profession and MemberResponse, and the place
  // handed down gives it the path professions[0].tiers[0].recipes.
  TRY(f.required("recipes", out.recipes));
  return {};
}

Checked<void> decode(const json::Value& v, const Place& at, Profession& out) {
  const Fields f = TRY(Fields::of(v, at));
  TRY(f.required("id", out.id));
  TRY(f.required("name", out.name));
  TRY(f.required("kind", out.kind));
  TRY(f.required("tiers", out.tiers));
  return {};
}

Checked<void> decode(const json::Value& v, const Place& at, Equipment& out) {
  const Fields f = TRY(Fields::of(v, at));
  TRY(f.required("slot", out.slot));
  TRY(f.required("itemId", out.item_id));
  TRY(f.required("name", out.name));
  TRY(f.optional("itemLevel", out.item_level));
  TRY(f.optional("quality", out.quality));
  return {};
}

Checked<void> decode(const json::Value& v, const Place& at, MemberResponse& out) {
  const Fields f = TRY(Fields::of(v, at));
  TRY(f.required("fetchedAt", out.fetched_at));
  TRY(f.required("character", out.character));
  TRY(f.required("professions", out.professions));
  TRY(f.required("equipment", out.equipment));
  TRY(f.optional("specializations", out.specializations));
  return {};
}

Checked<void> decode(const json::Value& v, const Place& at, GuildInfo& out) {
  const Fields f = TRY(Fields::of(v, at));
  TRY(f.required("id", out.id));
  TRY(f.required("name", out.name));
  TRY(f.required("slug", out.slug));
  TRY(f.optional("faction", out.faction));
  // Taken as sent: nothing here compares it with the length of `members`.
  TRY(f.required("memberCount", out.member_count));
  TRY(f.optional("createdAt", out.created_at));
  return {};
}

Checked<void> decode(const json::Value& v, const Place& at, GuildMember& out) {
  const Fields f = TRY(Fields::of(v, at));
  TRY(f.required("name", out.name));
  TRY(f.optional("surnameHuman", out.surname_human));
  TRY(f.required("slug", out.slug));
  TRY(f.required("level", out.level));
  TRY(f.optional("classId", out.class_id));
  TRY(f.optional("raceId", out.race_id));
  TRY(f.required("rank", out.rank));
  return {};
}

namespace {

// Starts a decode at the root of a value, with an empty Place for error paths to grow from. The
// record is returned only after the decode succeeded, so no caller sees a half-filled one.
template <class T>
Checked<T> decode_record(const json::Value& v) {
  T out;
  TRY(decode(v, Place{}, out));
  return out;
}

// The guild parts the answer and the file share.
Checked<void> decode_guild(const Fields& f, uint64_t& fetched_at, GuildInfo& guild,
                           std::vector<GuildMember>& members) {
  TRY(f.required("fetchedAt", fetched_at));
  TRY(f.required("guild", guild));
  TRY(f.required("members", members));
  return {};
}

// Joins the two ways a file can fail, no value read from it or a value that is no valid record,
// into the same empty result. The decoder's error text is dropped here, so callers can't tell a
// missing file from a broken one. T is deduced from the decoder passed in.
template <class T>
std::optional<T> from_file(std::optional<json::Value> value,
                           Checked<T> (*decoder)(const json::Value&)) {
  if (!value) return std::nullopt;
  auto record = decoder(*value);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// ---- writers, keys in table order ----

void put(json::Writer& w, const GuildRef& g) {
  w.begin_object();
  w.key("id").value(g.id);
  w.key("name").value(g.name);
  w.key("slug").value(g.slug);
  w.end_object();
}

void put(json::Writer& w, const MemberCharacter& c) {
  w.begin_object();
  w.key("slug").value(c.slug);
  w.key("name").value(c.name);
  w.key("surnameHuman").value(c.surname_human);
  w.key("level").value(c.level);
  w.key("classId").value(c.class_id);
  w.key("raceId").value(c.race_id);
  w.key("averageItemLevel").value(c.average_item_level);
  w.key("equippedItemLevel").value(c.equipped_item_level);
  // Times are uint64_t in the records, while ids and levels are int64_t, so they go through
  // unsigned_value before the writer takes them.
  w.key("lastLogin").value(unsigned_value(c.last_login));
  w.key("guild");
  // The guild is an object of its own, so the choice between put and null is made here. One of the
  // two must follow the key, or the JSON would have a key without a value.
  if (c.guild) {
    put(w, *c.guild);
  } else {
    w.null();
  }
  w.end_object();
}

void put(json::Writer& w, const Tier& t) {
  w.begin_object();
  w.key("id").value(t.id);
  w.key("name").value(t.name);
  w.key("skill").value(t.skill);
  w.key("maxSkill").value(t.max_skill);
  w.key("recipes").begin_array();
  for (const Recipe& r : t.recipes) {
    w.begin_object();
    w.key("id").value(r.id);
    w.key("name").value(r.name);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void put(json::Writer& w, const Profession& p) {
  w.begin_object();
  w.key("id").value(p.id);
  w.key("name").value(p.name);
  w.key("kind").value(p.kind);
  w.key("tiers").begin_array();
  for (const Tier& t : p.tiers) put(w, t);
  w.end_array();
  w.end_object();
}

void put(json::Writer& w, const Equipment& e) {
  w.begin_object();
  w.key("slot").value(e.slot);
  w.key("itemId").value(e.item_id);
  w.key("name").value(e.name);
  w.key("itemLevel").value(e.item_level);
  w.key("quality").value(e.quality);
  w.end_object();
}

void put(json::Writer& w, const MemberResponse& m) {
  w.begin_object();
  w.key("fetchedAt").value(unsigned_value(m.fetched_at));
  w.key("character");
  put(w, m.character);
  w.key("professions").begin_array();
  for (const Profession& p : m.professions) put(w, p);
  w.end_array();
  w.key("equipment").begin_array();
  for (const Equipment& e : m.equipment) put(w, e);
  w.end_array();
  w.key("specializations").value(m.specializations);
  w.end_object();
}

void put(json::Writer& w, const GuildInfo& g) {
  w.begin_object();
  w.key("id").value(g.id);
  w.key("name").value(g.name);
  w.key("slug").value(g.slug);
  w.key("faction").value(g.faction);
  w.key("memberCount").value(g.member_count);
  w.key("createdAt").value(unsigned_value(g.created_at));
  w.end_object();
}

void put(json::Writer& w, const GuildMember& m) {
  w.begin_object();
  w.key("name").value(m.name);
  w.key("surnameHuman").value(m.surname_human);
  w.key("slug").value(m.slug);
  w.key("level").value(m.level);
  w.key("classId").value(m.class_id);
  w.key("raceId").value(m.race_id);
  w.key("rank").value(m.rank);
  w.end_object();
}

}  // namespace

Checked<MemberResponse> decode_member(const json::Value& v) {
  return decode_record<MemberResponse>(v);
}

// Reads the same three parts as a guild file but does not ask for `details`, which a guild file
// must have.
Checked<GuildResponse> decode_guild_response(const json::Value& v) {
  const Place at;
  const Fields f = TRY(Fields::of(v, at));
  GuildResponse out;
  TRY(decode_guild(f, out.fetched_at, out.guild, out.members));
  return out;
}

Checked<GuildFile> decode_guild_file(const json::Value& v) {
  const Place at;
  const Fields f = TRY(Fields::of(v, at));
  GuildFile out;
  TRY(decode_guild(f, out.fetched_at, out.guild, out.members));
  // Required even when no details are kept; to_json writes an empty object then, so a file written
  // here has the key.
  TRY(f.required("details", out.details));
  return out;
}

std::optional<MemberResponse> read_character_file(const files::Held& region,
                                                  std::string_view name) {
  return from_file(read_file_value(region, name), decode_member);
}

std::optional<GuildFile> read_guild_file(const files::Held& region, std::string_view name) {
  // A slug given twice in `details` is the one repeat a guild file may
  // hold: the later entry wins.
  return from_file(read_file_value(region, name, "details"), decode_guild_file);
}

std::optional<MemberResponse> read_character_file(const fs::path& path) {
  return from_file(read_file_value(path), decode_member);
}

// The key `details` is passed on here as well, so that both ways of opening a guild file treat a
// repeated slug alike.
std::optional<GuildFile> read_guild_file(const fs::path& path) {
  return from_file(read_file_value(path, "details"), decode_guild_file);
}

std::string to_json(const MemberResponse& m) {
  json::Writer w;
  put(w, m);
  return w.take();
}

std::string to_json(const GuildFile& g) {
  json::Writer w;
  w.begin_object();
  w.key("fetchedAt").value(unsigned_value(g.fetched_at));
  w.key("guild");
  put(w, g.guild);
  w.key("members").begin_array();
  for (const GuildMember& m : g.members) put(w, m);
  w.end_array();
  w.key("details").begin_object();
  // The key comes from the map, not from the slug inside the detail, and the two are not compared.
  // Map order makes equal records give equal text. Each detail carries its own fetchedAt, which
  // lets prune drop a single expired one and keep the file.
  for (const auto& [slug, detail] : g.details) {
    w.key(slug);
    put(w, detail);
  }
  w.end_object();
  w.end_object();
  return w.take();
}

std::string file_name(std::string_view prefix, std::string_view name, std::string_view suffix) {
  constexpr size_t MOST = 255;  // bytes of one name on the usual file systems
  // What the prefix and suffix leave for the name: "character-" and ".json" take 10 + 5 bytes, so
  // 240 remain; "guild-" leaves 244. The min keeps the unsigned subtraction from wrapping to a
  // huge number when the two alone exceed 255; the room is then 0.
  const size_t room = MOST - std::min(MOST, prefix.size() + suffix.size());
  return fmt::format("{}{}{}", prefix, archive::distinct_name(name, room), suffix);
}

// Prune recognises kept files by exactly this prefix and suffix, and the guild ones by theirs, and
// removes other files from a region folder. Changing either here without changing prune would
// delete the files at the next refresh.
std::string character_file(std::string_view slug) {
  return file_name("character-", slug, ".json");
}

std::string guild_file(std::string_view guild_slug) {
  return file_name("guild-", guild_slug, ".json");
}

std::optional<std::string> old_guild_file(std::string_view guild_slug) {
  std::string old = fmt::format("guild-{}.json", files::safe_name(guild_slug));
  // The old form was not shortened, so a safe name of 250 bytes would make 261 and no such file
  // can exist. A short slug that its safe name leaves unchanged gives the same file name both
  // ways, and reporting it as old would make a caller take the current file for a leftover.
  if (old.size() > 255 || old == guild_file(guild_slug)) return std::nullopt;
  return old;
}

// Files sit directly in the region's folder, the one level below the roster that prune goes
// through.
fs::path character_path(const fs::path& roster, Region region, std::string_view slug) {
  return roster / name(region) / character_file(slug);
}

fs::path guild_path(const fs::path& roster, Region region, std::string_view guild_slug) {
  return roster / name(region) / guild_file(guild_slug);
}

std::optional<fs::path> old_guild_path(const fs::path& roster, Region region,
                                       std::string_view guild_slug) {
  const auto old = old_guild_file(guild_slug);
  if (!old) return std::nullopt;
  return roster / name(region) / *old;
}

// The whole text is built before write_file is called, so the file isn't touched while the record
// is still being serialised.
bool write(const fs::path& path, const MemberResponse& m) {
  return write_file(path, to_json(m));
}

bool write(const fs::path& path, const GuildFile& g) {
  return write_file(path, to_json(g));
}

bool write(const files::Held& region, std::string_view name, const MemberResponse& m) {
  return write_file(region, name, to_json(m));
}

// The name is used as given, not derived from the guild's slug: prune passes the name of the entry
// it read, so a file under an older name is rewritten in place instead of gaining a second copy.
bool write(const files::Held& region, std::string_view name, const GuildFile& g) {
  return write_file(region, name, to_json(g));
}

}  // namespace forever
