// The schedule math: slots, catch-up, the policy's period, the pass decision
// and the backoff.
#include <algorithm>

#include "collector_schedule/collector_schedule.h"
#include "common/clock.h"
#include "common/saturate.h"

namespace collector_schedule {

namespace {

constexpr uint64_t kHour = 3'600;

// Seconds in the past by more than MISSED_AFTER.
bool missed(uint64_t t, uint64_t now) {
  return now > t && now - t > MISSED_AFTER;
}

}  // namespace

uint64_t next_slot(uint64_t t, uint64_t hours, uint64_t h) {
  const uint64_t period = hours * kHour;
  const uint64_t s = t - t % period + h % period;
  return s <= t ? sat::add(s, period) : s;
}

Schedule fresh(uint64_t now, uint64_t h) {
  return {.hours = DEFAULT_HOURS,
          .last_success = 0,
          .due = next_slot(now, DEFAULT_HOURS, h),
          .cabinet_retry = std::nullopt};
}

uint64_t earliest(const Schedule& s) {
  return s.cabinet_retry ? std::min(s.due, *s.cabinet_retry) : s.due;
}

bool catch_up(Schedule& s, uint64_t now, uint64_t h) {
  const uint64_t at = now + h % MISSED_AFTER;
  // No rule sets a time further ahead than one period and the retry wait:
  // such a time was stored under a clock that ran ahead, or the clock was
  // set back since. Waiting for it could take years.
  const uint64_t longest = std::min<uint64_t>(s.hours, 24) * kHour + RETRY_WAIT;
  bool changed = false;
  if (stored::too_far(s.due, now, longest)) {
    s.due = next_slot(now, s.hours, h);
    changed = true;
  }
  if (s.cabinet_retry && stored::too_far(*s.cabinet_retry, now, longest)) {
    s.cabinet_retry = at;
    changed = true;
  }
  if (!missed(earliest(s), now)) return changed;
  if (missed(s.due, now)) s.due = at;
  if (s.cabinet_retry && missed(*s.cabinet_retry, now)) s.cabinet_retry = at;
  return true;
}

bool apply_policy(Schedule& s, const std::optional<json::Value>& answer, uint64_t now, uint64_t h) {
  if (!answer || !answer->is_object()) return false;
  const auto hours = (*answer)["uploadHours"].as_int();
  if (!hours || (*hours != 12 && *hours != 24) || static_cast<uint64_t>(*hours) == s.hours)
    return false;
  s.hours = static_cast<uint64_t>(*hours);
  if (s.last_success != 0) s.due = std::max(now, next_slot(s.last_success, s.hours, h));
  return true;
}

Pass decide(Schedule& s, uint64_t now, bool retry_now) {
  Pass pass;
  if (s.due <= now) {
    pass = {.upload = true, .cabinets = true, .forced = false};
    s.due = now + NEXT_ATTEMPT;
    return pass;
  }
  pass.upload = pass.forced = retry_now;
  pass.cabinets = s.cabinet_retry && *s.cabinet_retry <= now;
  if (pass.cabinets) s.cabinet_retry = now + NEXT_ATTEMPT;
  return pass;
}

uint64_t wait_secs(const Schedule& s, uint64_t now) {
  const uint64_t at = earliest(s);
  // The wait runs on a clock that neither follows the wall clock when it is
  // set nor counts a machine's sleep: the wall clock is looked at again
  // after the retry wait at most.
  return std::min(at > now + 1 ? at - now : 1, RETRY_WAIT);
}

Ended ended(uint8_t outcome, bool error) {
  if (error || outcome == 4) return Ended::Retry;
  if (outcome == 7) return Ended::Pending;
  return Ended::Success;
}

void after_pass(Schedule& s, Backoff& backoff, const Pass& pass, const PassEnd& end, uint64_t now,
                uint64_t h, const Spread& spread) {
  const Ended how = end.error ? Ended::Retry : end.ended;
  if (pass.cabinets && !end.error) s.cabinet_retry = end.cabinet_retry;
  if (!pass.upload) return;
  if (how == Ended::Success) {
    s.last_success = now;
    s.due = next_slot(now, s.hours, h);
    backoff.delay = FIRST_BACKOFF;
    return;
  }
  const auto cap = how == Ended::Retry ? RETRY_CAP : PENDING_CAP;
  backoff.delay = std::min(backoff.delay, cap);
  const auto quarter = backoff.delay / 4;
  const auto wait = backoff.delay - quarter + spread(quarter);
  const uint64_t candidate =
      now + static_cast<uint64_t>(std::chrono::floor<std::chrono::seconds>(wait).count());
  if (pass.forced) {
    s.due = std::min(s.due, candidate);
  } else {
    s.due = candidate;
    backoff.delay = std::min(2 * backoff.delay, cap);
  }
}

}  // namespace collector_schedule
