#include "uploads/pass.h"

#include <fmt/format.h>

#include <tuple>

#include "archive/archive.h"
#include "common/clock.h"
#include "common/diag.h"
#include "forever/prune.h"
#include "uploads/parts.h"

namespace uploads {

namespace {

using namespace std::chrono_literals;

constexpr auto UPLOADS_TIMEOUT = 60s;

End end_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::Forbidden:
      return End::Forbidden;
    case Outcome::Wait:
      return End::Wait;
    case Outcome::SignedOut:
      return End::SignedOut;
    default:
      return End::Failed;
  }
}

// The parts of one day's snapshot, cleaned; none when it cannot be read.
std::optional<std::vector<Part>> day_parts(const fs::path& file) {
  const auto snapshot = archive::read_gz(file);
  if (!snapshot) return std::nullopt;
  const json::Value* db = snapshot->find("talvonDB");
  const auto cleaned = clean(db ? *db : json::Value());
  if (!cleaned) return std::nullopt;
  return cut(*cleaned);
}

bool foreign(const fs::path& top, const fs::path& path) {
  return forever::foreign(top, path, "uploads");
}

}  // namespace

bool covered(const AccountState& account, std::string_view day) {
  return account.through && !(*account.through < day);
}

Step next_step(const AccountState& account, std::string_view day, std::string_view name,
               std::string_view digest, int budget) {
  const auto last = account.parts.find(std::string(name));
  // A version is never sent twice, and an older day's version never
  // replaces a newer one.
  if (last != account.parts.end() && (day < last->second.day || last->second.digest == digest)) {
    return Step::Skip;
  }
  return budget > 0 ? Step::Send : Step::Stop;
}

bool finish_day(AccountState& account, std::string_view day, std::string_view today) {
  if (!(day < today)) return false;
  account.through = std::string(day);
  return true;
}

std::expected<bool, End> enabled(const forever::Relay& relay) {
  net::Request request = relay.request("GET", "/api/app/uploads");
  request.timeout = UPLOADS_TIMEOUT;
  const auto got = relay.client->send(request);
  if (!got) {
    diag::say("uploads switch: {}", got.error().detail);
    return std::unexpected(End::Failed);
  }
  if (got->status == 401) return std::unexpected(End::SignedOut);
  if (got->status != 200) {
    diag::say("uploads switch: {}", got->status);
    return std::unexpected(End::Failed);
  }
  // On only for the literal true; anything else, readable or not, is off.
  const auto body = forever::parse_answer(got->body);
  return body && (*body)["enabled"].as_bool() == true;
}

Outcome send(const forever::Relay& relay, const Upload& u) {
  if (u.body.size() > MAX_TEXT_BYTES) {
    diag::say("uploads {} {}: {} bytes, too large", u.day, u.part, u.body.size());
    return Outcome::Refused;
  }
  auto gz = archive::gzip(u.body);
  if (!gz) {
    diag::say("uploads {} {}: {}", u.day, u.part, gz.error().message());
    return Outcome::Refused;
  }
  if (gz->size() > MAX_GZIP_BYTES) {
    diag::say("uploads {} {}: {} bytes compressed, too large", u.day, u.part, gz->size());
    return Outcome::Refused;
  }

  net::Request request = relay.request(
      "POST",
      "/api/app/uploads/addon?" +
          forever::form_encode(
              {{"wowAccount", u.account}, {"day", u.day}, {"part", u.part}, {"digest", u.digest}}));
  request.header("Content-Type", "application/gzip");
  request.body = std::move(*gz);
  request.timeout = UPLOADS_TIMEOUT;
  const auto got = relay.client->send(request);
  if (!got) {
    diag::say("uploads {} {}: {}", u.day, u.part, got.error().detail);
    return Outcome::Failed;
  }
  switch (got->status) {
    case 200:
      return Outcome::Sent;
    case 400:
    case 413:
      diag::say("uploads {} {}: {}", u.day, u.part, got->status);
      return Outcome::Refused;
    case 401:
      return Outcome::SignedOut;
    case 403:
      return Outcome::Forbidden;
    case 429:
      return Outcome::Wait;
    default:
      diag::say("uploads {} {}: {}", u.day, u.part, got->status);
      return Outcome::Failed;
  }
}

bool forget_later_days(State& state, std::string_view today) {
  bool forgot = false;
  for (auto& [id, account] : state.accounts) {
    if (account.through && !stored::day_trusted(*account.through, today)) {
      account.through.reset();
      forgot = true;
    }
    forgot |= std::erase_if(account.parts, [&](const auto& entry) {
                return !stored::day_trusted(entry.second.day, today);
              }) > 0;
  }
  return forgot;
}

bool real_day(std::string_view day, std::string_view today) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  int fields[3] = {};
  for (const auto& [at, len, index] : {std::tuple{0, 4, 0}, {5, 2, 1}, {8, 2, 2}}) {
    for (int i = at; i < at + len; ++i) {
      const char c = day[static_cast<size_t>(i)];
      if (c < '0' || c > '9') return false;
      fields[index] = fields[index] * 10 + (c - '0');
    }
  }
  const auto [year, month, mday] = fields;
  if (month < 1 || month > 12 || mday < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int last = DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
  // Both texts have the same fixed form, so byte order is calendar order.
  return mday <= last && stored::day_trusted(day, today);
}

End run(const fs::path& archive, uint64_t now, const Sender& sender) {
  const std::string today = archive::day(static_cast<int64_t>(now));
  // Nothing is read, sent or recorded through a link: a linked archive
  // folder, addon folder, account folder or snapshot is someone else's.
  const fs::path top = archive.parent_path();
  if (foreign(top, archive / "addon") || foreign(top, archive / std::string(STATE_FILE)))
    return End::Done;
  State state = read_state(archive);
  // Compared with today, not stored: each pass forgets them again until a
  // send or a finished day replaces them.
  forget_later_days(state, today);
  int budget = BUDGET;
  for (const archive::Entry& folder : archive::accounts(archive / "addon")) {
    if (foreign(top, folder.path)) continue;
    const std::string id = account_id(folder.name);
    for (const archive::Entry& day : archive::days(folder.path)) {
      // A later day's version is never replaced by an earlier one's, so a
      // name that is no real date, or a date yet to come, would stop every
      // later upload of the parts it held.
      if (!real_day(day.name, today)) {
        diag::say("uploads {}: not a day", day.path.string());
        continue;
      }
      if (foreign(top, day.path)) continue;
      AccountState& account = state.account(id);
      if (covered(account, day.name)) continue;
      const auto parts = day_parts(day.path);
      if (!parts) {
        // Not done: `through` passes it only when a later day finishes.
        diag::say("uploads {}: unreadable", day.path.string());
        continue;
      }
      for (const Part& part : *parts) {
        if (!name_accepted(part.name)) {
          diag::say("uploads {}: part name not accepted", day.name);
          continue;
        }
        const std::string body = canonical(part.value);
        const std::string hash = digest(body);
        switch (next_step(account, day.name, part.name, hash, budget)) {
          case Step::Skip:
            continue;
          case Step::Stop:
            return End::Done;
          case Step::Send:
            break;
        }
        --budget;
        const Outcome outcome = sender(
            {.account = id, .day = day.name, .part = part.name, .digest = hash, .body = body});
        if (outcome != Outcome::Sent && outcome != Outcome::Refused) return end_of(outcome);
        account.parts.insert_or_assign(
            part.name,
            Sent{.day = day.name, .digest = hash, .refused = outcome == Outcome::Refused});
        save(archive, state);
      }
      if (finish_day(account, day.name, today)) save(archive, state);
    }
  }
  return End::Done;
}

End run(const forever::Relay& relay, const fs::path& archive, uint64_t now) {
  return run(archive, now, [&relay](const Upload& u) { return send(relay, u); });
}

}  // namespace uploads
