#pragma once
// One uploads pass: the service's switch, one upload request, the decisions
// of which part goes and when a day is done, and the pass over every
// account folder and day of the addon archive.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "forever/forever.h"
#include "uploads/state.h"

namespace uploads {

namespace fs = std::filesystem;

// Requests one pass may send.
inline constexpr int BUDGET = 300;
// A part's canonical text, and its gzip form, may be at most this long.
inline constexpr size_t MAX_TEXT_BYTES = 25'000'000;
inline constexpr size_t MAX_GZIP_BYTES = 4'000'000;

// How one upload went.
enum class Outcome { Sent, Refused, Forbidden, Wait, SignedOut, Failed };
// How a pass ended: every day handled or the budget used up (Done), or
// stopped by the service or a failure.
enum class End { Done, Forbidden, Wait, SignedOut, Failed };

// One part to upload; `body` is its canonical text.
struct Upload {
  std::string_view account;
  std::string_view day;
  std::string_view part;
  std::string_view digest;
  std::string_view body;
};
using Sender = std::function<Outcome(const Upload&)>;

// ---- the decisions ----

// Whether the day was handled in an earlier pass (it is not after
// `through`).
bool covered(const AccountState& account, std::string_view day);

enum class Step {
  Skip,  // this version, or one of a later day, is recorded already
  Send,
  Stop,  // the budget is used up: the pass ends here
};
// What to do with a part of `day` whose name passed the rule, with
// `budget` requests left.
Step next_step(const AccountState& account, std::string_view day, std::string_view name,
               std::string_view digest, int budget);

// After every part of `day` was handled: `through` moves to it, unless it is
// today (today's snapshot changes until the day ends). True when it moved.
bool finish_day(AccountState& account, std::string_view day, std::string_view today);

// Forgets what a run under a clock that ran ahead recorded: a `through` or
// a part's day later than `today` is not trusted as sent (the part goes
// again, under its real day). Whether anything was forgotten.
bool forget_later_days(State& state, std::string_view today);

// Whether a snapshot's day text is a real calendar date ("YYYY-MM-DD")
// not after `today`; only such days are uploaded or recorded.
bool real_day(std::string_view day, std::string_view today);

// ---- the service ----

// The service's uploads switch: on or off, or how the pass ends (signed
// out, failed). Version header, 60 s.
std::expected<bool, End> enabled(const forever::Relay& relay);

// One upload: refused without a request when the text or its gzip form is
// too large; POST /api/app/uploads/addon with the form-encoded query, the
// version header and the gzip body, 60 s.
Outcome send(const forever::Relay& relay, const Upload& upload);

// ---- the pass ----

// Every account folder and day of archive/addon, in order, from the state
// in upload-state.json, which is saved after every sent or refused part and
// every finished day. `now` gives today.
End run(const fs::path& archive, uint64_t now, const Sender& sender);
End run(const forever::Relay& relay, const fs::path& archive, uint64_t now);

}  // namespace uploads
