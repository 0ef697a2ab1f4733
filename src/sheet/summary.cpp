/*
 * Writes a character summary as one JSON object, in a fixed key order and with every key present
 * whatever the data holds. Plain fields are wrapped in a JSON value, optional ones go to the
 * writer directly so that absence becomes null, and professions use the Skill writer from the
 * readers.
 */
#include "sheet/summary.h"

#include "common/saturate.h"

namespace sheet {

void write(json::Writer& out, const CharacterSummary& s) {
  out.begin_object();
  out.key("key").value(json::Value(s.key));
  out.key("name").value(json::Value(s.name));
  out.key("level");
  out.value(s.level);
  out.key("class");
  out.value(s.class_);
  out.key("race");
  out.value(s.race);
  out.key("sex");
  out.value(s.sex);
  out.key("faction");
  out.value(s.faction);
  out.key("guild");
  out.value(s.guild);
  out.key("zone");
  out.value(s.zone);
  out.key("subzone");
  out.value(s.subzone);
  out.key("money");
  out.value(s.money);
  out.key("xp");
  out.value(s.xp);
  out.key("xpMax");
  out.value(s.xp_max);
  out.key("rested");
  out.value(s.rested);
  out.key("hardcore").value(json::Value(s.hardcore));
  out.key("played");
  out.value(s.played);
  out.key("savedAt");
  // Whole Unix seconds; beyond the model's integers it saturates.
  out.value(json::Value(sat::to_signed<int64_t>(s.saved_at)));
  out.key("sections").begin_array();
  for (const std::string& name : s.sections) out.value(json::Value(name));
  out.end_array();
  out.key("itemLevel");
  out.value(s.item_level);
  out.key("professions").begin_array();
  for (const Skill& p : s.professions) write(out, p);
  out.end_array();
  // A quest is reduced to its title and completion here; the full entries belong to the sheet.
  out.key("quests").begin_array();
  for (const QuestDigest& q : s.quests) {
    out.begin_object();
    out.key("title").value(json::Value(q.title));
    out.key("complete").value(json::Value(q.complete));
    out.end_object();
  }
  out.end_array();
  // Null says the bag counts are unknown, which differs from an object whose used count is 0.
  out.key("bagSlots");
  if (s.bag_slots) {
    out.begin_object();
    out.key("used").value(json::Value(s.bag_slots->used));
    out.key("total").value(json::Value(s.bag_slots->total));
    out.end_object();
  } else {
    out.null();
  }
  out.end_object();
}

}  // namespace sheet
