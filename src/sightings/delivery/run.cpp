#include "sightings/delivery/run.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <variant>

#include "common/diag.h"
#include "common/saturate.h"
#include "sightings/delivery/batch.h"
#include "sightings/delivery/carry.h"
#include "sightings/delivery/eligible.h"
#include "sightings/delivery/known.h"
#include "sightings/delivery/send.h"
#include "sightings/delivery/slot.h"
#include "sightings/delivery/times.h"
#include "sightings/discoveries/discoveries.h"
#include "sightings/sightings.h"

namespace sightings::delivery {

namespace {

// Seconds from `then` to `now`; a time ahead of now counts as just now.
uint64_t age(uint64_t now, uint64_t then) {
  return then > now ? 0 : now - then;
}

// A save inside the run; a failure is printed here and ends the run.
bool saved(const Run& run, const State& state) {
  auto done = run.saver(run.archive, state);
  if (!done) diag::say("sightings checkpoint: {}", done.error().text);
  return done.has_value();
}

// ---- the work queue ----

// The group starts after the first entry whose slot is `last`, unless that
// entry ends the group: the slot answered last comes last.
void rotate_after(std::vector<Work>& group, std::string_view last) {
  const auto it =
      std::find_if(group.begin(), group.end(), [&](const Work& w) { return w.slot == last; });
  if (it == group.end() || std::next(it) == group.end()) return;
  std::rotate(group.begin(), std::next(it), group.end());
}

// The parts as the work queue takes them: one per checkpoint slot. Parts
// that share a slot (a collector's trophies beside its own discoveries, or
// two accounts whose collector copies carry one install id) are joined into
// one, the first part's, with the rows of all of them and every character
// once: rows of one key then merge into one due row, so each sighting is
// offered once per slot however many parts feed it.
struct SlotParts {
  std::deque<Source> joined;         // the joined parts; addresses stay put
  std::vector<const Source*> parts;  // one per slot, in the order of the first part
  std::vector<const Source*> of;     // for each part given, the one that stands for it
};

void join(Source& into, const Source& more) {
  into.rows.insert(into.rows.end(), more.rows.begin(), more.rows.end());
  // Rows of more than one file: none of them alone is told clean.
  if (into.origin != more.origin) into.origin.reset();
  for (const json::Value& c : more.characters) {
    const auto key = c["key"].as_string();
    const bool known =
        std::any_of(into.characters.begin(), into.characters.end(),
                    [&](const json::Value& held) { return key && held["key"].as_string() == key; });
    if (!known) into.characters.push_back(c);
  }
}

SlotParts one_per_slot(std::string_view gid, const std::vector<Source>& parts) {
  SlotParts out;
  std::map<std::string, size_t, std::less<>> at;  // slot -> position in out.parts
  std::map<size_t, Source*> joined;               // position -> its joined part
  std::vector<size_t> position;                   // of each part given, in out.parts
  for (const Source& part : parts) {
    const auto [it, first] = at.try_emplace(slot(gid, part), out.parts.size());
    position.push_back(it->second);
    if (first) {
      out.parts.push_back(&part);
      continue;
    }
    auto [j, fresh] = joined.try_emplace(it->second, nullptr);
    if (fresh) {
      j->second = &out.joined.emplace_back(*out.parts[it->second]);
      out.parts[it->second] = j->second;
    }
    join(*j->second, part);
  }
  for (const size_t p : position) out.of.push_back(out.parts[p]);
  return out;
}

std::deque<Work> work_queue(std::string_view gid, std::span<const Source* const> parts,
                            const Delivery& record) {
  std::vector<Work> discovery;
  std::vector<Work> regular;
  std::set<std::string, std::less<>> slots;
  auto add = [&](Work w) {
    slots.insert(w.slot);
    (w.discovery ? discovery : regular).push_back(std::move(w));
  };
  for (const Source* part : parts) {
    add({.slot = slot(gid, *part), .rows = {}, .source = part, .discovery = part->discovery});
  }
  // Batches still pending under a slot no part stands for are sent all the
  // same.
  for (const auto& [pending_slot, batches] : record.pending) {
    if (slots.contains(pending_slot)) continue;
    add({.slot = pending_slot,
         .rows = {},
         .source = nullptr,
         .discovery = is_discovery_slot(pending_slot)});
  }
  rotate_after(discovery, record.last_discovery);
  rotate_after(regular, record.last_regular);
  std::deque<Work> queue(std::make_move_iterator(discovery.begin()),
                         std::make_move_iterator(discovery.end()));
  queue.insert(queue.end(), std::make_move_iterator(regular.begin()),
               std::make_move_iterator(regular.end()));
  return queue;
}

// ---- the sending loop's pieces ----

// A batch pending too long: its rows count as delivered, so that they are
// not offered again for ever.
void give_up(State& state, Delivery& record, const std::string& slot) {
  auto it = record.pending.find(slot);
  const Batch& batch = it->second.front();
  Checkpoints& sent = state.sent[slot];
  for (const Checkpoint& c : batch.checkpoints) sent.insert_or_assign(c.key, c.value);
  it->second.erase(it->second.begin());
  if (it->second.empty()) record.pending.erase(it);
}

// The next batch of the entry, built from the front of its rows.
Checked<Batch> next_batch(Work& entry, uint64_t budget, uint64_t now) {
  const size_t most = entry.discovery ? DISCOVERY_BATCH : REGULAR_BATCH;
  const size_t n = static_cast<size_t>(std::min<uint64_t>({most, entry.rows->size(), budget}));
  std::vector<DueRow> rows(
      std::make_move_iterator(entry.rows->begin()),
      std::make_move_iterator(entry.rows->begin() + static_cast<std::ptrdiff_t>(n)));
  entry.rows->erase(entry.rows->begin(), entry.rows->begin() + static_cast<std::ptrdiff_t>(n));
  return new_batch(*entry.source, rows, now);
}

// Whether the gate lets the entry through; a held-back entry marks the
// loop paused.
bool through_gate(const Work& entry, const Delivery& record, Mode mode, uint64_t now,
                  bool& paused) {
  if (!entry.discovery && mode != Mode::On) return false;
  const uint64_t pause = entry.discovery ? record.discovery_pause : record.regular_pause;
  if (now < pause) {
    paused = true;
    return false;
  }
  return true;
}

// ---- rows merged once ----

// Whether a part counts for the collector's delivered installs: the
// addon's own facts, which carry its sequence number.
bool counted(const Source& part) {
  return part.source == QUILLORY && part.seq.has_value();
}

// The rows of the collector's parts merged by key with their checkpoint
// values. They do not depend on the state, and a run goes through them
// twice (the look ahead, then what is delivered), so they are worked out
// once. Only the collector's parts are kept: the end of the run goes back
// to no other part, and the tracker's are many.
bool pending_anywhere(const State& state, std::string_view slot) {
  return std::any_of(state.delivery.begin(), state.delivery.end(),
                     [&](const auto& entry) { return entry.second.pending.contains(slot); });
}

class Merged {
 public:
  Merged(const CleanMarks& clean, const RowMemos& memos) : clean_(clean), memos_(memos) {}

  static bool kept(const Source& part) { return counted(part); }

  const std::vector<DueRow>& of(const Source& part) {
    auto [it, fresh] = rows_.try_emplace(&part);
    if (fresh) it->second = due(part.rows, nullptr);
    return it->second;
  }
  // The part's rows as against what its slot held when last found with
  // nothing due: only the rows of keys that changed since, when it has a
  // memo; all rows otherwise.
  const Changed& changed(const Source& part, std::string_view slot) {
    auto [it, fresh] = changed_.try_emplace(&part);
    if (fresh) it->second = changed_since(part.rows, find(memos_, slot));
    return it->second;
  }
  // The due rows of the part under what `sent` holds for its slot.
  std::vector<DueRow> due_rows(const Source& part, std::string_view slot, const Checkpoints* sent) {
    if (clean(part)) return {};
    if (find(memos_, slot) != nullptr) return due(changed(part, slot).rows, sent);
    return kept(part) ? due_among(of(part), sent) : due(part.rows, sent);
  }
  // A part of a file found clean against this state, with the same mark or
  // the same bytes since.
  bool clean(const Source& part) const { return part.origin && found_clean(clean_, *part.origin); }
  std::deque<DueRow> eligible(const State& state, std::string_view key, const Work& w,
                              bool regular_allowed) {
    if (w.source == nullptr || (!w.discovery && !regular_allowed)) return {};
    std::vector<DueRow> rows = due_rows(*w.source, w.slot, find(state.sent, w.slot));
    nothing_due_[w.source] = rows.empty();
    return eligible_among(state, key, w.slot, w.source, std::move(rows), w.discovery,
                          regular_allowed);
  }
  // Whether the part was found without a due row under its slot.
  bool nothing_due(const Source* part) const {
    const auto it = nothing_due_.find(part);
    return it != nothing_due_.end() && it->second;
  }
  // The memos of the slots found with nothing due and nothing pending: a
  // part of a clean file keeps the memo it had.
  RowMemos memos_now(std::string_view gid, std::span<const Source* const> standing,
                     const State& state) {
    RowMemos out;
    for (const Source* part : standing) {
      std::string s = slot(gid, *part);
      if (!nothing_due(part) || pending_anywhere(state, s)) continue;
      if (clean(*part)) {
        if (const RowMemo* before = find(memos_, s)) out.insert_or_assign(std::move(s), *before);
        continue;
      }
      RowMemo memo = changed(*part, s).memo;
      out.insert_or_assign(std::move(s), std::move(memo));
    }
    return out;
  }

 private:
  std::map<const Source*, std::vector<DueRow>> rows_;
  std::map<const Source*, Changed> changed_;
  std::map<const Source*, bool> nothing_due_;
  const CleanMarks& clean_;
  const RowMemos& memos_;
};

// ---- delivered installs ----

bool refused_as_is(const RowValues* refused, const DueRow& row, const json::Value& client) {
  if (refused == nullptr) return false;
  const auto it = refused->find(row.key);
  return it != refused->end() && it->second == refused_value(row.row, client);
}

// The collector installs that still have something on its way or to send.
// What is delivered is what each slot holds: the rows of all parts that feed
// it, joined. A part's own merged row may differ from the joined row that
// was accepted (a copied folder played on, a trophy whose table entry knows
// more than its fact, an older entry of the same client), so the slot is
// asked, and only about the rows that the counted parts hold.
std::set<std::string, std::less<>> outstanding(std::string_view gid,
                                               const std::vector<Source>& parts,
                                               const SlotParts& slots, const State& state,
                                               const Delivery& record, Mode mode, Merged& merged) {
  // Each slot fed by counted parts, with those parts.
  std::map<const Source*, std::vector<const Source*>> feeding;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (counted(parts[i])) feeding[slots.of[i]].push_back(&parts[i]);
  }
  std::set<std::string, std::less<>> out;
  for (const auto& [joined, counted_parts] : feeding) {
    if (out.contains(joined->install)) continue;
    const std::string s = slot(gid, *joined);
    if (pending_anywhere(state, s)) {
      out.insert(joined->install);
      continue;
    }
    const std::vector<DueRow> due_rows = merged.due_rows(*joined, s, find(state.sent, s));
    if (due_rows.empty()) continue;
    std::set<std::string_view> held;  // the keys the counted parts hold
    for (const Source* part : counted_parts) {
      for (const DueRow& row : merged.of(*part)) held.insert(row.key);
    }
    const RowValues* refused = find(record.rejected, s);
    const Known* known = find(state.known, known_scope(joined->client));
    const bool held_back = std::any_of(due_rows.begin(), due_rows.end(), [&](const DueRow& row) {
      if (!held.contains(row.key)) return false;
      return refused_as_is(refused, row, joined->client) ||
             (joined->discovery ? known == nullptr || !known->ids.contains(row.key)
                                : mode != Mode::Enough);
    });
    if (held_back) out.insert(joined->install);
  }
  return out;
}

// Whether some slot still has a due row refused in exactly its current form.
bool refused_still_due(std::string_view gid, const SlotParts& slots, const State& state,
                       const Delivery& record, Merged& merged) {
  for (const Source* joined : slots.parts) {
    const std::string s = slot(gid, *joined);
    const RowValues* refused = find(record.rejected, s);
    if (refused == nullptr || refused->empty()) continue;
    for (const DueRow& row : merged.due_rows(*joined, s, find(state.sent, s))) {
      if (refused_as_is(refused, row, joined->client)) return true;
    }
  }
  return false;
}

// Tells each fully delivered collector install's sequence number, and
// refines a normal end. True when `synced` changed. Copies of one install
// id in several account folders each carry their own number; the smallest
// is told, since every copy trims what is at or below the number it reads.
bool mark_delivered(std::string_view gid, const std::vector<Source>& parts, const SlotParts& slots,
                    State& state, const Delivery& record, Mode mode, Outcome& outcome,
                    Merged& merged) {
  const auto busy = outstanding(gid, parts, slots, state, record, mode, merged);
  std::map<std::string_view, uint64_t> delivered;  // install -> sequence number
  for (const Source& part : parts) {
    if (!counted(part) || part.discovery || busy.contains(part.install)) continue;
    const auto [it, added] = delivered.try_emplace(part.install, *part.seq);
    if (!added) it->second = std::min(it->second, *part.seq);
  }
  bool changed = false;
  for (const auto& [install, seq] : delivered) {
    const auto [it, added] = state.synced.try_emplace(synced_key(gid, install), seq);
    if (added || it->second != seq) {
      it->second = seq;
      changed = true;
    }
  }
  if (outcome == Outcome::ByState) {
    if (refused_still_due(gid, slots, state, record, merged)) {
      outcome = Outcome::Rejected;
    } else if (mode == Mode::Enough) {
      outcome = Outcome::Discoveries;
    }
  }
  return changed;
}

// ---- clean tracker files ----

// The tracker files all of whose parts had no due row and no pending batch
// under their slots in the look ahead. Nothing else ever changes what is due
// under such a slot (sent changes there only by its own batches), so while
// the state and the file stay as they are, the file has nothing to deliver.
CleanMarks clean_files(std::string_view gid, const std::vector<Source>& parts,
                       std::span<const Source* const> standing, const State& state,
                       const Merged& merged) {
  std::map<fs::path, bool> clean;  // file -> every part so far clean
  for (size_t i = 0; i < parts.size(); ++i) {
    const Source& part = parts[i];
    if (!part.origin) continue;
    // The entry that stood for the part: joined with another file's part,
    // it has no origin of its own.
    const Source* entry = standing[i];
    const bool is_clean = entry->origin == part.origin && merged.nothing_due(entry) &&
                          !pending_anywhere(state, slot(gid, *entry));
    auto [it, first] = clean.try_emplace(part.origin->file, is_clean);
    if (!first) it->second = it->second && is_clean;
  }
  CleanMarks out;
  for (const Source& part : parts) {
    if (part.origin && clean[part.origin->file]) out.emplace(part.origin->file, *part.origin);
  }
  return out;
}

// ---- the run ----

struct Lookahead {
  bool sendable = false;
  bool paused = false;
};

// Which entries could send now, and which wait for a pause. The
// rows found are kept in the entries.
Lookahead look_ahead(const State& state, std::string_view key, const Delivery& record,
                     std::deque<Work>& queue, bool enough, uint64_t now, Merged& merged) {
  Lookahead seen;
  for (Work& w : queue) {
    if (enough && !w.discovery) continue;
    bool counts = record.pending.contains(w.slot);
    if (!counts) {
      w.rows = merged.eligible(state, key, w, !enough);
      counts = !w.rows->empty();
    }
    if (!counts) continue;
    const uint64_t pause = w.discovery ? record.discovery_pause : record.regular_pause;
    (now < pause ? seen.paused : seen.sendable) = true;
  }
  return seen;
}

// The word stored at the end of a run.
std::string end_word(Outcome outcome, const Delivery& record) {
  if (outcome != Outcome::ByState) return std::string(word(outcome));
  if (record.pending.empty()) return record.last_accepted ? "ready" : "idle";
  return record.status == "retry" ? "retry" : "pending";
}

template <class T>
void set(T& field, T value, bool& changed) {
  if (field == value) return;
  field = std::move(value);
  changed = true;
}

// Whether the run goes on to send (asking the service's mode first or not),
// or ends with what the look ahead found.
struct Decision {
  bool send = false;
  bool ask = false;
  Outcome outcome = Outcome::ByState;
};

Decision decide(const Lookahead& seen, bool enough, bool on, bool stale) {
  // Nothing to send, but a stale wanted list is worth a visit all the same.
  if (seen.sendable || (!seen.paused && !enough && stale))
    return {.send = true, .ask = !enough && !on, .outcome = Outcome::ByState};
  return {.send = false, .ask = false, .outcome = seen.paused ? Outcome::Paused : Outcome::ByState};
}

// What the run knows besides the state: its keys, its parts, whether the
// state must be saved at the end, and what the record's times say.
struct Context {
  Run& run;
  std::string gid;
  std::string key;
  std::vector<Source> parts;
  bool changed = false;
  bool enough = false;  // an answer of mode enough stands
  bool on = false;      // an answer of mode on stands
  bool stale = false;   // the wanted list is due for a fetch
  Merged merged;
  SlotParts slots = {};   // the parts joined by slot, as the work queue takes them
  CleanMarks clean = {};  // the files found with nothing to deliver
  RowMemos memos = {};    // the slots found with nothing due
};

// Takes the service's mode (asked for, or standing), keeps its times and
// sends. The outcome, and whether the run ends with it at once.
LoopEnd decide_and_send(Context& c, State& state, Delivery& record, std::deque<Work>& queue,
                        Mode& mode, bool ask) {
  const Run& run = c.run;
  const Flags flags = ask ? enabled(run.relay, run.options) : Flags(mode);
  if (!run.guard()) return {.outcome = Outcome::Stopped, .at_once = true};
  if (const Outcome* ended = std::get_if<Outcome>(&flags)) return {.outcome = *ended};
  record.first_drop = true;
  mode = std::get<Mode>(flags);
  switch (mode) {
    case Mode::Off:
      record.off_until = sat::add(run.now, OFF_FOR);
      return {.outcome = Outcome::Stopped};
    case Mode::Enough:
      if (!c.enough) {
        record.enough_until = sat::add(run.now, ENOUGH_FOR);
        // They were chosen with regular rows allowed.
        for (Work& w : queue) w.rows.reset();
      }
      break;
    case Mode::On:
      record.enough_until = 0;
      if (!c.on) record.on_until = sat::add(run.now, ON_FOR);
      if (c.stale) refresh_wanted(run.relay, state, run.now, run.options);
      break;
  }
  return deliver(run, state, c.key, queue, mode);
}

// What the run found with nothing due holds for the state it leaves; so do
// the marks of files it had no part of and the memos of slots it had no
// part for, since the run changes what a slot holds only for slots with a
// part that had something due or pending. What was found before about a
// file or slot looked at again gives way to what was found now: rows that
// went back to an earlier content must be due again.
void carry_unseen(Context& c) {
  std::set<fs::path> files;
  for (const Source& part : c.parts) {
    if (part.origin) files.insert(part.origin->file);
  }
  for (const auto& [file, origin] : c.run.clean) {
    if (!files.contains(file)) c.clean.emplace(file, origin);
  }
  std::set<std::string, std::less<>> slots;
  for (const Source* part : c.slots.parts) slots.insert(slot(c.gid, *part));
  for (const auto& [s, memo] : c.run.memos) {
    if (!slots.contains(s)) c.memos.emplace(s, memo);
  }
}

// The end of a run that got past its start: the service's times, the
// word, the save and the collector's file.
Outcome finish(Context& c, State& state, Delivery& record, Outcome outcome, Mode mode) {
  const Run& run = c.run;
  if (outcome == Outcome::ByState || outcome == Outcome::Paused || outcome == Outcome::Pending) {
    if (mark_delivered(c.gid, c.parts, c.slots, state, record, mode, outcome, c.merged))
      c.changed = true;
  }
  if (outcome == Outcome::Stopped || outcome == Outcome::SignedOut || outcome == Outcome::Update)
    set<uint64_t>(record.on_until, 0, c.changed);
  // The service stopped taking sightings: ask again in six hours.
  if (outcome == Outcome::Stopped) {
    set(record.off_until, sat::add(run.now, OFF_FOR), c.changed);
    set<uint64_t>(record.enough_until, 0, c.changed);
  }
  set(record.status, end_word(outcome, record), c.changed);
  if (c.changed && !run.saver(run.archive, state)) return Outcome::Retry;
  if (run.game && mode != Mode::Off) write_sync(*run.game, state, run.imports);
  // Saved, or as opened: the state stands for the file.
  if (run.keep) {
    carry_unseen(c);
    keep_state(run.archive, std::move(state), std::move(c.clean), std::move(c.memos));
  }
  return outcome;
}

Outcome run_steps(Run& run) {
  Context c{.run = run, .gid = game_id(run.game), .merged = Merged(run.clean, run.memos)};
  c.key = delivery_key(c.gid, run.owner);
  State state;
  if (run.opened) {
    state = std::move(*run.opened);
  } else {
    auto opened = open_state(run.archive);
    if (!opened) {
      diag::say("sightings checkpoint: {}", opened.error().text);
      return Outcome::Retry;
    }
    state = std::move(*opened);
  }
  // The addon hears of what an earlier run delivered before this one
  // changes anything.
  if (run.game && !run.imports.empty()) write_sync(*run.game, state, run.imports);

  for (const Source& source : run.sources) {
    for (Source& part : discoveries::split(source)) c.parts.push_back(std::move(part));
  }
  // Times stored under a clock that ran ahead are worked out again first,
  // and kept so even when the run stops early.
  const bool reined = rein_times(state, run.now);
  c.changed = move_earlier_slots(c.gid, c.parts, state) || reined;
  // Uploads switched off: not one request, not even for the known lists.
  if (const Delivery* stored = find(state.delivery, c.key);
      stored != nullptr && run.now < stored->off_until) {
    if (reined) (void)saved(run, state);
    return Outcome::Stopped;
  }
  if (run.guard() && refresh_known(run.relay, c.parts, state, run.now, run.places))
    c.changed = true;
  if (auto it = state.delivery.find(c.key); it != state.delivery.end()) {
    auto rebuilt = rebuild_pending(c.gid, it->second, run.now);
    if (!rebuilt) diag::say("sightings rebuild: {}", rebuilt.error().text);
    if (rebuilt && *rebuilt) c.changed = true;
  }
  Delivery& record = state.delivery[c.key];
  // Stopping here saves nothing but worked-out times: the next run does the
  // work above again.
  if (!run.guard() || run.now < record.off_until) {
    if (reined) (void)saved(run, state);
    return Outcome::Stopped;
  }

  c.slots = one_per_slot(c.gid, c.parts);
  std::deque<Work> queue = work_queue(c.gid, c.slots.parts, record);
  c.enough = record.first_drop && run.now < record.enough_until;
  c.on = record.first_drop && !c.enough && run.now < record.on_until;
  c.stale = state.wanted_at == 0 || age(run.now, state.wanted_at) >= WANTED_AGE;
  record.regular_pause = std::max(record.regular_pause, state.paused_until);
  const Lookahead seen = look_ahead(state, c.key, record, queue, c.enough, run.now, c.merged);
  if (run.keep) {
    c.clean = clean_files(c.gid, c.parts, c.slots.of, state, c.merged);
    c.memos = c.merged.memos_now(c.gid, c.slots.parts, state);
  }

  const Decision decision = decide(seen, c.enough, c.on, c.stale);
  Outcome outcome = decision.outcome;
  Mode mode = c.enough ? Mode::Enough : Mode::On;
  if (decision.send) {
    c.changed = true;
    const LoopEnd end = decide_and_send(c, state, record, queue, mode, decision.ask);
    if (end.at_once) return end.outcome;
    outcome = end.outcome;
  }
  return finish(c, state, record, outcome, mode);
}

}  // namespace

std::string_view word(Outcome outcome) {
  switch (outcome) {
    case Outcome::Stopped:
    case Outcome::Paused:
      return "paused";
    case Outcome::SignedOut:
      return "signedOut";
    case Outcome::Retry:
      return "retry";
    case Outcome::Update:
      return "update";
    case Outcome::Rejected:
      return "rejected";
    case Outcome::Pending:
      return "pending";
    case Outcome::Discoveries:
      return "discoveries";
    case Outcome::ByState:
      break;
  }
  return "";
}

LoopEnd deliver(const Run& run, State& state, std::string_view delivery_key,
                std::deque<Work>& queue, Mode mode) {
  Delivery& record = state.delivery[std::string(delivery_key)];
  uint64_t budget = ROW_BUDGET;
  const auto loop_start = std::chrono::steady_clock::now();
  const bool regular_allowed = mode == Mode::On;
  bool paused = false;
  bool retry = false;
  while (!queue.empty()) {
    Work entry = std::move(queue.front());
    queue.pop_front();
    // The user changed something (sharing, folder, sign-in): nothing more
    // is sent, and what the service said stays as it was.
    if (!run.guard()) return {.outcome = Outcome::Stopped, .at_once = true};

    std::optional<Batch> current;
    if (const auto* list = find(record.pending, entry.slot); list != nullptr && !list->empty())
      current = list->front();
    if (!current) {
      if (!entry.rows) {
        entry.rows = eligible_rows(state, delivery_key, entry.slot, entry.source, entry.discovery,
                                   regular_allowed);
      }
      if (entry.rows->empty()) continue;
    }
    if (!through_gate(entry, record, mode, run.now, paused)) continue;
    if (budget == 0) return {.outcome = Outcome::Pending, .at_once = false};

    if (current && current->created == 0) {
      record.pending[entry.slot].front().created = current->created = run.now;
      if (!saved(run, state)) return {.outcome = Outcome::Retry, .at_once = true};
    } else if (current && age(run.now, current->created) >= GIVE_UP_AFTER) {
      give_up(state, record, entry.slot);
      if (!saved(run, state)) return {.outcome = Outcome::Retry, .at_once = true};
      queue.push_back(std::move(entry));
      continue;
    } else if (!current) {
      auto built = next_batch(entry, budget, run.now);
      if (!built) {
        diag::say("sightings batch: {}", built.error().text);
        retry = true;
        continue;
      }
      record.pending[entry.slot].push_back(*built);
      current = std::move(*built);
      if (!saved(run, state)) return {.outcome = Outcome::Retry, .at_once = true};
    }

    // The batch stays pending for a later run.
    if (!run.guard()) return {.outcome = Outcome::Stopped, .at_once = true};
    const Answer answer = send(run.relay, *current, run.options);
    const Turn turn{.state = state,
                    .record = record,
                    .slot = entry.slot,
                    .discovery = entry.discovery,
                    .now = run.now,
                    .loop_start = loop_start,
                    .row_budget = budget};
    // Applying shrinks the budget by the rows answered.
    if (auto applied = apply(turn, *current, answer); !applied) {
      diag::say("sightings batch: {}", applied.error().text);
      retry = true;
      continue;
    }
    switch (answer.kind) {
      case AnswerKind::Accepted:
      case AnswerKind::RefuseAll:
      case AnswerKind::TooLarge:
        if (!saved(run, state)) return {.outcome = Outcome::Retry, .at_once = true};
        queue.push_back(std::move(entry));
        break;
      case AnswerKind::SlowDown:
        paused = true;
        break;
      case AnswerKind::Failure:
        retry = true;
        break;
      case AnswerKind::SignedOut:
        return {.outcome = Outcome::SignedOut, .at_once = false};
      case AnswerKind::Update:
        return {.outcome = Outcome::Update, .at_once = false};
      case AnswerKind::ServicePaused:
        return {.outcome = Outcome::Stopped, .at_once = false};
    }
  }
  const Outcome end = retry ? Outcome::Retry : paused ? Outcome::Paused : Outcome::ByState;
  return {.outcome = end, .at_once = false};
}

Outcome run_guarded(Run run) {
  try {
    return run_steps(run);
  } catch (const std::exception& e) {
    diag::say("sightings run: {}", e.what());
  } catch (...) {
    diag::say("sightings run: unknown exception");
  }
  return Outcome::Retry;
}

}  // namespace sightings::delivery
