#include "uploads/pass.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include "archive/archive.h"
#include "common/clock.h"
#include "common/diag.h"
#include "files/held.h"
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
std::optional<std::vector<Part>> day_parts(const files::Held& folder, std::string_view file) {
  const auto snapshot = archive::read_gz(folder, file);
  if (!snapshot) return std::nullopt;
  const json::Value* db = snapshot->find("talvonDB");
  const auto cleaned = clean(db ? *db : json::Value());
  if (!cleaned) return std::nullopt;
  return cut(*cleaned);
}

constexpr std::string_view AREA = "uploads";

void say_link(const fs::path& link) {
  diag::say("{} {}: a link, left alone", AREA, link.string());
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
  // Both texts have the same fixed form, so byte order is calendar order.
  return archive::is_date(day) && stored::day_trusted(day, today);
}

End run(const fs::path& archive, uint64_t now, const Sender& sender) {
  const std::string today = archive::day(static_cast<int64_t>(now));
  // Nothing is read, sent or recorded through a link: a linked archive
  // folder, addon folder, account folder or snapshot is someone else's.
  // Each is read in the folder held open, whatever is renamed meanwhile.
  const auto held = files::hold(archive.parent_path(), archive, AREA);
  if (!held) return End::Done;
  if (const auto st = held->stat(STATE_FILE); st && S_ISLNK(st->st_mode)) {
    say_link(*held / STATE_FILE);
    return End::Done;
  }
  const auto addon = held->down("addon");
  if (!addon) {
    files::say_stop(addon.error(), AREA);
    return End::Done;
  }
  State state = read_state(*held);
  // Compared with today, not stored: each pass forgets them again until a
  // send or a finished day replaces them.
  forget_later_days(state, today);
  int budget = BUDGET;
  for (const archive::Entry& entry : archive::accounts(*addon)) {
    const auto folder = addon->down(entry.name);
    if (!folder) {
      files::say_stop(folder.error(), AREA);
      continue;
    }
    const std::string id = account_id(entry.name);
    for (const archive::Entry& day : archive::days(*folder)) {
      // A later day's version is never replaced by an earlier one's, so a
      // name that is no real date, or a date yet to come, would stop every
      // later upload of the parts it held.
      if (!real_day(day.name, today)) {
        diag::say("uploads {}: not a day", day.path.string());
        continue;
      }
      if (day.link) {
        say_link(day.path);
        continue;
      }
      AccountState& account = state.account(id);
      if (covered(account, day.name)) continue;
      const auto parts = day_parts(*folder, day.path.filename().native());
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
        save(*held, state);
      }
      if (finish_day(account, day.name, today)) save(*held, state);
    }
  }
  return End::Done;
}

End run(const forever::Relay& relay, const fs::path& archive, uint64_t now) {
  return run(archive, now, [&relay](const Upload& u) { return send(relay, u); });
}

}  // namespace uploads
