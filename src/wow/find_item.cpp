/*
 * Loads every tracker file of a game folder through the cache and searches each character's item
 * sections for links whose readable text contains the query. For each character, one walk per
 * section gathers raw hits, fold merges them, and the merged hits become result lines. The query
 * is trimmed and lowered once at the start, since matching lowers only the link's side of the
 * comparison.
 */
#include "wow/find_item.h"

#include <algorithm>
#include <limits>

#include "common/saturate.h"
#include "rt/rt.h"
#include "text/text.h"
#include "wow/characters.h"
#include "wow/load.h"
#include "wow/views.h"

namespace wow {

namespace {

constexpr std::string_view ITEM_LINK = "|Hitem:";

// The link's readable text when it holds the query.
std::optional<std::string> matching(std::string_view link, std::string_view query) {
  std::string item = simplify(link);
  // Only a temporary copy is lowered, so the returned text keeps its capitals.
  if (text::to_lower(item).find(query) == std::string::npos) return std::nullopt;
  return item;
}

using sat::add;

// The same item in the same place becomes one hit, at the first one's
// position.
std::vector<ItemHit> fold(std::vector<ItemHit> hits) {
  // Hits of 5 and 3 for one item in "bags" become a single 8, while the same item in "bank" stays
  // separate.
  std::vector<ItemHit> out;
  for (auto& h : hits) {
    auto same = std::find_if(out.begin(), out.end(), [&](const ItemHit& o) {
      return o.item == h.item && o.place == h.place;
    });
    if (same == out.end()) {
      out.push_back(std::move(h));
    } else {
      same->count = add(same->count, h.count);
    }
  }
  return out;
}

}  // namespace

namespace find_item {

void walk(const json::Value& v, std::string_view place, std::string_view query,
          std::vector<ItemHit>& hits) {
  if (auto s = v.as_string()) {
    if (s->find(ITEM_LINK) == std::string_view::npos) return;
    if (auto item = matching(*s, query)) hits.push_back({std::move(*item), place, 1});
    return;
  }
  if (v.is_array()) {
    for (const auto& item : v.as_array()) walk(item, place, query, hits);
    return;
  }
  const json::Value* link = v.find("link");
  const bool examined = link != nullptr && link->is_string();
  if (examined) {
    if (auto item = matching(*link->as_string(), query)) {
      // A stack without a usable integer count still counts as one item.
      hits.push_back({std::move(*item), place, v["count"].as_int().value_or(1)});
    }
  }
  for (const auto& m : v.as_object()) {
    // This string was already examined above together with its count; walking it again would add
    // one more to the total. A "link" that is not a string is still walked.
    if (examined && m.key() == "link") continue;
    walk(m.value(), place, query, hits);
  }
}

}  // namespace find_item

std::vector<ItemResult> find_items(LoadCache& cache, const std::string& folder,
                                   std::string_view query) {
  std::vector<ItemResult> out;
  const std::string q = text::to_lower(text::trim(query));
  if (q.size() < 2) return out;
  // A file that failed to load simply holds no items here.
  const LoadedAll loaded = load_all(cache, folder);
  for (const Loaded& file : loaded.files) {
    for (const auto& c : (*file.value)["characters"].as_object()) {
      if (!c.value().is_object()) continue;
      const std::string name = summary(c.key(), c.value(), file.mtime).name;
      std::vector<ItemHit> hits;
      for (std::string_view place : ITEM_PLACES) {
        if (const json::Value* section = c.value().find(place)) {
          find_item::walk(*section, place, q, hits);
        }
      }
      // Folding per character keeps the same item on two characters as two results.
      for (auto& h : fold(std::move(hits))) {
        // The cap counts folded results, so duplicate stacks don't use it up.
        if (out.size() == MAX_ITEM_RESULTS) return out;
        out.push_back({name, h.count, std::move(h.item), h.place});
      }
    }
  }
  return out;
}

std::string to_json(const std::vector<ItemResult>& results) {
  json::Writer w;
  w.begin_array();
  for (const auto& r : results) {
    w.begin_object();
    w.key("character").value(json::Value(r.character));
    w.key("count").value(json::Value(r.count));
    w.key("item").value(json::Value(r.item));
    w.key("place").value(json::Value(r.place));
    w.end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace wow
