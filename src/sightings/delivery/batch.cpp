/*
 * Turns a source's due rows into an upload body with its checkpoints, and cuts such a batch in
 * two. In new_batch each row goes into the facts and its key and checkpoint into a second list in
 * the same order, so fact i and checkpoint i belong together. halve cuts both lists at one index
 * and depends on that order. In both, Seen gathers the characters the rows name; it must be
 * filled, then sealed, then asked.
 */
#include "sightings/delivery/batch.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "crypto/crypto.h"
#include "sightings/sightings.h"

namespace sightings::delivery {

namespace {

// The `seen_by` texts of some rows, sorted for look-ups; views into the rows.
class Seen {
 public:
  void add(const json::Value& row) {
    if (const auto by = row["seen_by"].as_string()) keys_.push_back(*by);
  }
  // has() uses a binary search, which needs sorted keys; repeated keys do no harm.
  void seal() { std::sort(keys_.begin(), keys_.end()); }
  bool has(const json::Value& character) const {
    const auto key = character["key"].as_string();
    return key && std::binary_search(keys_.begin(), keys_.end(), *key);
  }

 private:
  std::vector<std::string_view> keys_;
};

json::Value characters_seen(std::span<const json::Value> characters, const Seen& seen) {
  std::vector<json::Value> out;
  for (const json::Value& c : characters) {
    if (seen.has(c)) out.push_back(c);
  }
  return json::Value::array_from(out);
}

}  // namespace

Checked<std::string> batch_id() {
  const std::string bytes = TRY(crypto::random_bytes(16));
  return crypto::hex(bytes);
}

Checked<Batch> new_batch(const Source& source, std::span<const DueRow> rows, uint64_t now) {
  Seen seen;
  for (const DueRow& r : rows) seen.add(r.row);
  seen.seal();

  std::vector<json::Value> facts;
  std::vector<Checkpoint> checkpoints;
  facts.reserve(rows.size());
  checkpoints.reserve(rows.size());
  for (const DueRow& r : rows) {
    facts.push_back(r.row);
    checkpoints.push_back({r.key, r.checkpoint});
  }

  std::string id = TRY(batch_id());
  // Members in byte order of their names.
  std::vector<std::pair<std::string_view, json::Value>> body;
  // Eight is the most members a body can have; one that is not a discovery has seven, since
  // `discovery` is left out rather than sent as false.
  body.reserve(8);
  body.emplace_back("batchId", std::move(id));
  body.emplace_back("characters", characters_seen(source.characters, seen));
  body.emplace_back("client", source.client);
  if (source.discovery) body.emplace_back("discovery", true);
  body.emplace_back("facts", json::Value::array_from(facts));
  body.emplace_back("install", source.install);
  body.emplace_back("source", source.source);
  body.emplace_back("v", 1);
  return Batch{.body = json::Value::object_from_sorted(body),
               .checkpoints = std::move(checkpoints),
               .created = now};
}

Checked<std::pair<Batch, Batch>> halve(const Batch& batch, uint64_t now) {
  const size_t n = batch.size();
  // With one row, n / 2 is 0: the first half would be empty and the second as large as before.
  if (n < 2) return Bad("a batch of one row cannot be halved");
  // Takes the rows from `from` up to but not including `to`: five rows give 0 to 2 and 2 to 5, so
  // the second half gets the odd row.
  auto half = [&](size_t from, size_t to) -> Checked<Batch> {
    Seen seen;
    std::vector<json::Value> facts;
    facts.reserve(to - from);
    for (size_t i = from; i < to; ++i) {
      facts.push_back(batch.fact(i));
      seen.add(batch.fact(i));
    }
    seen.seal();
    std::string id = TRY(batch_id());
    // Starting from the old body carries client, discovery, install, source and v over; only the
    // id, the characters and the facts differ.
    json::Value body = with_member(batch.body, "batchId", std::move(id));
    body =
        with_member(body, "characters", characters_seen(batch.body["characters"].as_array(), seen));
    body = with_member(body, "facts", json::Value::array_from(facts));
    return Batch{.body = std::move(body),
                 .checkpoints = {batch.checkpoints.begin() + static_cast<ptrdiff_t>(from),
                                 batch.checkpoints.begin() + static_cast<ptrdiff_t>(to)},
                 .created = now};
  };
  auto first = TRY(half(0, n / 2));
  auto second = TRY(half(n / 2, n));
  return std::pair{std::move(first), std::move(second)};
}

}  // namespace sightings::delivery
