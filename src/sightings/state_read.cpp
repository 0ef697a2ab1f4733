// Reading the delivery state file. Every present key must have its type:
// defaulting a key that is there but unreadable would make the next save
// forget what the service already accepted.
#include <fmt/format.h>

#include <limits>

#include "sightings/state.h"

namespace sightings {

namespace {

// Where in the file a value sits; turned into text only for an error.
struct Where {
  // Points at the caller's Where, usually a local variable, and owns nothing. The parent must
  // outlive the child, so a Where is passed down the calls and not stored.
  const Where* parent = nullptr;
  std::string_view key;
  // The largest size_t marks an unset index, because 0 is a real position.
  size_t index = std::numeric_limits<size_t>::max();  // a position in an array, when set

  Where at(std::string_view k) const { return {this, k}; }
  Where at(size_t i) const { return {this, {}, i}; }

  // Builds the path from the outermost parent inwards. The second id of a scope named eu reads
  // known.eu[1][1]: names are joined with dots, positions follow in brackets, and the nameless top
  // adds nothing, so no path starts with a dot.
  std::string text() const {
    std::string out = parent ? parent->text() : std::string();
    if (index != std::numeric_limits<size_t>::max()) return fmt::format("{}[{}]", out, index);
    return out.empty() ? std::string(key) : fmt::format("{}.{}", out, key);
  }
};

std::unexpected<Detail> wrong(const Where& where, std::string_view expected) {
  return Bad(fmt::format("{}: expected {}", where.text(), expected));
}

Checked<const json::Value*> object(const json::Value& v, const Where& where) {
  // Returning the address lets a caller use this as a bare check or go on with the value; the
  // pointer is valid only as long as the parsed document.
  if (!v.is_object()) return wrong(where, "an object");
  return &v;
}

Checked<std::string> string(const json::Value& v, const Where& where) {
  const auto s = v.as_string();
  if (!s) return wrong(where, "a text");
  return std::string(*s);
}

Checked<uint64_t> unsigned_number(const json::Value& v, const Where& where) {
  const auto n = v.as_int();
  if (!n || *n < 0) return wrong(where, "a whole number from 0");
  return static_cast<uint64_t>(*n);
}

Checked<bool> boolean(const json::Value& v, const Where& where) {
  const auto b = v.as_bool();
  if (!b) return wrong(where, "true or false");
  return *b;
}

// Reads the member `key` of `record` with `read` into `out` when present.
template <class T, class Read>
Checked<void> field(const json::Value& record, std::string_view key, const Where& where, T& out,
                    Read read) {
  // An absent member leaves `out` as it was, which is how defaults come about. A present one must
  // satisfy `read`, and `out` is assigned only after that succeeded. Null counts as present, so it
  // is an error unless the reader accepts it, as `optional_time` does.
  const json::Value* v = record.find(key);
  if (!v) return {};
  const Where at = where.at(key);
  auto value = TRY(read(*v, at));
  out = std::move(value);
  return {};
}

// A map of the given values, built in the object's key order.
template <class T, class Read>
Checked<Keyed<T>> keyed(const json::Value& v, const Where& where, Read read) {
  TRY(object(v, where));
  Keyed<T> out;
  for (const json::Member& m : v.as_object()) {
    const Where at = where.at(m.key());
    auto value = TRY(read(m.value(), at));
    // The end is the right hint while keys ascend. A wrong hint would cost time only, as the map
    // still sorts by key.
    out.emplace_hint(out.end(), std::string(m.key()), std::move(value));
  }
  return out;
}

Checked<RowValues> row_values(const json::Value& v, const Where& where) {
  // Any JSON value is accepted here, null included, so only the surrounding object can be of the
  // wrong type.
  return keyed<json::Value>(
      v, where, [](const json::Value& x, const Where&) -> Checked<json::Value> { return x; });
}

Checked<Keyed<RowValues>> slots(const json::Value& v, const Where& where) {
  return keyed<RowValues>(v, where, row_values);
}

// The members of an object come in byte order of their keys, each once.
Checked<Checkpoints> checkpoints(const json::Value& v, const Where& where) {
  if (!v.is_object()) return wrong(where, "an object");
  Checkpoints out;
  // The key lengths are summed in a first pass so that the packed form can be reserved once, for
  // the entries and their key text, before anything is appended.
  size_t key_bytes = 0;
  for (const json::Member& m : v.as_object()) key_bytes += m.key().size();
  out.reserve(v.size(), key_bytes);
  // Appending in sorted order relies on the object's key order and on the parser having refused
  // repeated keys.
  for (const json::Member& m : v.as_object()) out.append_sorted(m.key(), m.value());
  return out;
}

Checked<Keyed<Checkpoints>> sent_slots(const json::Value& v, const Where& where) {
  return keyed<Checkpoints>(v, where, checkpoints);
}

Checked<std::vector<int64_t>> wanted(const json::Value& v, const Where& where) {
  if (!v.is_array()) return wrong(where, "an array");
  std::vector<int64_t> out;
  out.reserve(v.size());
  // The ids keep their order and any repeats; a single entry that is not an integer fails the
  // whole list.
  for (size_t i = 0; i < v.size(); ++i) {
    const auto n = v[i].as_int();
    if (!n) return wrong(where.at(i), "an item id");
    out.push_back(*n);
  }
  return out;
}

Checked<Known> known(const json::Value& v, const Where& where) {
  // The pair is positional, so exactly two elements are required: the time first, then the ids, as
  // in [1700, ["a", "b"]].
  if (!v.is_array() || v.size() != 2) return wrong(where, "[time, ids]");
  Known out;
  const Where at_time = where.at(0);
  out.fetched = TRY(unsigned_number(v[0], at_time));
  const json::Value& ids = v[1];
  if (!ids.is_array()) return wrong(where.at(1), "an array");
  for (size_t i = 0; i < ids.size(); ++i) {
    const auto id = ids[i].as_string();
    if (!id) return wrong(where.at(1).at(i), "a text");
    // Ids written from the set come back ascending, which suits the hint. Unsorted or repeated ids
    // are still read correctly, since the set orders them and keeps one of each.
    out.ids.emplace_hint(out.ids.end(), *id);
  }
  return out;
}

Checked<delivery::Checkpoint> checkpoint(const json::Value& v, const Where& where) {
  const auto key = v[0].as_string();
  // The length must be exactly 2, but the value may be of any type: what was stored is handed on
  // unchanged.
  if (!v.is_array() || v.size() != 2 || !key) return wrong(where, "[row key, value]");
  return delivery::Checkpoint{std::string(*key), v[1]};
}

Checked<delivery::Batch> batch(const json::Value& v, const Where& where) {
  TRY(object(v, where));
  const json::Value* body = v.find("body");
  const json::Value* checkpoints = v.find("checkpoints");
  if (!body) return Bad(fmt::format("{}: a batch without body", where.text()));
  if (!checkpoints) return Bad(fmt::format("{}: a batch without checkpoints", where.text()));
  delivery::Batch out;
  const Where at_body = where.at("body");
  // Only the body being an object is checked here, not whether its facts match the checkpoints in
  // number; `Batch::fact` describes what a shorter list gives.
  out.body = *TRY(object(*body, at_body));
  const Where at_checkpoints = where.at("checkpoints");
  if (!checkpoints->is_array()) return wrong(at_checkpoints, "an array");
  out.checkpoints.reserve(checkpoints->size());
  for (size_t i = 0; i < checkpoints->size(); ++i) {
    const Where at = at_checkpoints.at(i);
    auto c = TRY(checkpoint((*checkpoints)[i], at));
    out.checkpoints.push_back(std::move(c));
  }
  // The build time is the one optional member of a batch; without it `created` stays 0, meaning
  // unknown.
  TRY(field(v, "created", where, out.created, unsigned_number));
  return out;
}

Checked<std::vector<delivery::Batch>> batches(const json::Value& v, const Where& where) {
  if (!v.is_array()) return wrong(where, "an array");
  std::vector<delivery::Batch> out;
  out.reserve(v.size());
  // Array order is kept because the batches of a slot wait oldest first.
  for (size_t i = 0; i < v.size(); ++i) {
    const Where at = where.at(i);
    auto b = TRY(batch(v[i], at));
    out.push_back(std::move(b));
  }
  return out;
}

Checked<std::optional<uint64_t>> optional_time(const json::Value& v, const Where& where) {
  // Null and an absent member both end as none: null through this line, absence because `field`
  // then never calls the reader. A stored 0 is a real value.
  if (v.is_null()) return std::nullopt;
  const uint64_t n = TRY(unsigned_number(v, where));
  return n;
}

Checked<delivery::Delivery> record(const json::Value& v, const Where& where) {
  TRY(object(v, where));
  delivery::Delivery d;
  // Each `field` call stands alone, so a record lacking some members still loads. The first member
  // of the wrong type ends the reading, and the partly filled record is discarded.
  TRY(field(v, "pending", where, d.pending, [](const json::Value& x, const Where& w) {
    return keyed<std::vector<delivery::Batch>>(x, w, batches);
  }));
  TRY(field(v, "rejected", where, d.rejected, slots));
  TRY(field(v, "first_drop", where, d.first_drop, boolean));
  TRY(field(v, "off_until", where, d.off_until, unsigned_number));
  TRY(field(v, "enough_until", where, d.enough_until, unsigned_number));
  TRY(field(v, "on_until", where, d.on_until, unsigned_number));
  TRY(field(v, "regular_pause", where, d.regular_pause, unsigned_number));
  TRY(field(v, "discovery_pause", where, d.discovery_pause, unsigned_number));
  TRY(field(v, "last_regular", where, d.last_regular, string));
  TRY(field(v, "last_discovery", where, d.last_discovery, string));
  TRY(field(v, "last_accepted", where, d.last_accepted, optional_time));
  TRY(field(v, "status", where, d.status, string));
  return d;
}

}  // namespace

Checked<State> parse_state(std::string_view text) {
  // Repeated keys have to be refused while parsing, for the map readers below would not report
  // them: a second entry under the same key would simply be lost.
  const json::Value v = TRY(json::parse(text, {.reject_duplicate_keys = true}));
  if (!v.is_object()) return Bad("the state is not an object");
  // The top has neither parent nor key, so error paths begin with the member's own name, such as
  // wanted[3].
  const Where top;
  State s;
  // Any text passes as a secret here. Its form is judged by `open_state`, which replaces a
  // malformed one; refusing it at this point would give up the rest of the state as well.
  TRY(field(v, "secret", top, s.secret, string));
  TRY(field(v, "sent", top, s.sent, sent_slots));
  TRY(field(v, "synced", top, s.synced, [](const json::Value& x, const Where& w) {
    return keyed<uint64_t>(x, w, unsigned_number);
  }));
  TRY(field(v, "wanted", top, s.wanted, wanted));
  TRY(field(v, "wanted_at", top, s.wanted_at, unsigned_number));
  TRY(field(v, "known", top, s.known,
            [](const json::Value& x, const Where& w) { return keyed<Known>(x, w, known); }));
  TRY(field(v, "paused_until", top, s.paused_until, unsigned_number));
  // The innermost readers report errors with their full path through the nested records, and `TRY`
  // hands the first one straight up to the caller. A state is thus returned complete or not at
  // all.
  TRY(field(v, "delivery", top, s.delivery, [](const json::Value& x, const Where& w) {
    return keyed<delivery::Delivery>(x, w, record);
  }));
  return s;
}

}  // namespace sightings
