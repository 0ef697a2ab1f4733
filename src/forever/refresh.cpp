// One roster refresh: housekeeping, the account's list, the own characters
// and their sync, with the events that keep the page in step.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/diag.h"
#include "files/held.h"
#include "forever/forever.h"
#include "forever/prune.h"
#include "rt/rt.h"
#include "shell/events.h"
#include "shell/state.h"
#include "wow/wow.h"

namespace forever {

namespace {

using namespace std::chrono_literals;

constexpr auto CHARACTERS_TIMEOUT = 30s;
// The addon whose choice asks for guild rosters.
constexpr std::string_view GUILD_ADDON = "brennick";

// The service refused the token: the saved sign-in goes when it still holds
// that token, and only then do the pages hear of it.
void signed_out(const Context& ctx, account::Account& account, std::string_view token) {
  if (account.rejected(token)) account::announce_account(ctx.shell.events, account);
}

void characters_changed(const Context& ctx) {
  ctx.shell.events.emit(shell::events::BATTLENET_CHARACTERS_CHANGED);
}

bool holds(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

bool is_link(const files::Held& folder, std::string_view name) {
  const auto st = folder.stat(name);
  return st && S_ISLNK(st->st_mode);
}

std::optional<fs::path> folder_path(const shell::AppState& state) {
  auto folder = state.game_folder();
  if (!folder) return std::nullopt;
  return fs::path(*folder);
}

}  // namespace

std::expected<AccountCharacters, Failure> Relay::account_characters() const {
  const uint64_t asked_at = wow::now();
  net::Request request = bearer_request("GET", "/api/app/characters");
  request.timeout = CHARACTERS_TIMEOUT;
  const auto got = client->send(request);
  // Any other status is named by its number alone; its body is not read.
  if (got && got->status != 200 && !Failure::of_status(got->status)) {
    return std::unexpected(Failure::other(fmt::format("characters: {}", got->status)));
  }
  // The list is written as it came, within the files' nesting limit.
  return answer(got, "characters", [asked_at](const json::Value& v) -> Checked<AccountCharacters> {
    // Only an object holding the list is an answer: anything else (an
    // error object, no list, a null one) would stand for an account
    // without characters and wipe the kept list.
    if (!v.is_object()) return Bad("expected an object");
    if (!v["characters"].is_array()) return Bad("expected a list of characters");
    return AccountCharacters::parse(v, asked_at);
  });
}

uint64_t refresh_forever(const Context& ctx, bool fresh, const FeaturesFn& features) {
  ctx.shell.kick->last_refresh.store(wow::now());
  const fs::path archive_folder = ctx.shell.data_dir / "archive";
  const fs::path roster = archive_folder / "forever";
  // A job that threw has written its line; the refresh goes on.
  (void)rt::blocking([&] { prune_and_trim(roster, archive_folder); }).get();
  characters_changed(ctx);

  auto& account = *ctx.account;
  const auto relay = forever::relay(account);
  if (!relay) return REFRESH_SECS;
  const auto email = account.status().email;
  if (!email) return REFRESH_SECS;  // signed out meanwhile
  const std::string owner_key = owner(*email);

  auto& state = *ctx.shell.settings;
  auto& cache = *ctx.cache;
  const std::vector<std::string> chosen = state.snapshot().addons;
  const bool guild_pass = holds(chosen, GUILD_ADDON) && features().guild_roster;
  if (!guild_pass) {
    // While the tracker addon shows the characters and no guild roster is
    // wanted, the service has nothing to add.
    const auto shown = rt::blocking([&] {
                         return wow::talvon_shows_characters(cache, state.game_folder(), chosen);
                       }).get();
    if (shown.value_or(false)) return REFRESH_SECS;
  }

  AccountCharacters list;
  if (auto got = relay->account_characters()) {
    list = std::move(*got);
    list.account = owner_key;
    // A failure is logged; the list is used. Not through a link, of which
    // the prune has said.
    if (const auto held = files::Held::open(data_of_roster(roster), roster, files::Make::Yes);
        held && !is_link(*held, ACCOUNT_CHARACTERS_FILE))
      write(*held, list);
    const bool due = relink_due(list, wow::now());
    ctx.shell.events.emit(shell::events::BATTLENET_RELINK_DUE, due ? "true" : "false");
    characters_changed(ctx);
  } else if (got.error().kind == Failure::Kind::SignedOut) {
    signed_out(ctx, account, relay->token);
    return REFRESH_SECS;
  } else {
    diag::say("forever characters: {}", got.error().debug());
    const auto held = files::Held::open(data_of_roster(roster), roster);
    if (auto kept = held ? saved_account_characters(*held, wow::now(), owner_key) : std::nullopt)
      list = std::move(*kept);
  }

  auto saved = rt::blocking([&] { return own_from_saved_data(folder_path(state), cache); }).get();
  std::vector<Own> listed;
  for (const json::Value& c : list.characters) {
    if (auto o = own_from_character(c)) listed.push_back(std::move(*o));
  }
  const std::vector<Own> own =
      merge(saved ? std::move(*saved) : std::vector<Own>{}, merge({}, listed));
  if (own.empty()) return NO_CHARACTERS_SECS;

  const Stop::State stop = sync(roster, own, wow::now(), *relay, fresh, guild_pass);
  characters_changed(ctx);
  if (stop == Stop::State::SignedOut) {
    signed_out(ctx, account, relay->token);
  } else if (stop == Stop::State::Wait) {
    diag::line(wait_line("forever"));
  }
  return REFRESH_SECS;
}

}  // namespace forever
