// The member and guild sync of a refresh: the own characters' details,
// then the rosters of their guilds with the details of their members.
#include <fmt/format.h>

#include <map>
#include <set>
#include <string_view>
#include <tuple>

#include "common/clock.h"
#include "common/diag.h"
#include "files/held.h"
#include "forever/forever.h"
#include "forever/prune.h"

namespace forever {

namespace {

using namespace std::chrono_literals;

constexpr auto GUILD_TIMEOUT = 30s;
constexpr int64_t MIN_LEVEL = 10;

using Key = std::pair<Region, std::string>;  // (region, slug) or (region, guild name)
using Details = std::map<Key, MemberResponse>;

// The first roster any of the group's characters gets: a 404 asks the next
// one, any other failure ends the group and goes to the stop byte.
std::optional<GuildResponse> first_roster(const Relay& relay, Region region,
                                          const std::vector<std::string>& slugs, Stop& stop) {
  for (const std::string& slug : slugs) {
    auto got = relay.guild(region, slug);
    if (got) return std::move(*got);
    if (got.error().kind == Failure::Kind::Missing) continue;
    stop.note(got.error());
    break;
  }
  return std::nullopt;
}

// One guild group's pass: its roster, the kept details of members still in
// it and not expired, the own characters' fresh details, and a request for
// the members whose details are missing or a day old.
void keep_guild(const files::Held& folder, const Key& group, const std::vector<std::string>& slugs,
                uint64_t now, const Relay& relay, Stop& stop, const Details& fresh_details) {
  const auto& [region, guild_name] = group;
  auto answer = first_roster(relay, region, slugs, stop);
  if (!answer) {
    if (stop.load() == Stop::State::Go) {
      diag::say("forever guild {}/{}: not found", name(region), guild_name);
    }
    return;
  }

  const std::string file = guild_file(answer->guild.slug);
  std::map<std::string, MemberResponse> details;
  auto kept = read_guild_file(folder, file);
  // A guild whose file earlier versions named otherwise keeps its details;
  // the old file goes with the prune once it expires.
  if (const auto old = old_guild_file(answer->guild.slug);
      !kept && old && folder.stat(file).error() == std::errc::no_such_file_or_directory) {
    kept = read_guild_file(folder, *old);
  }
  if (kept) details = std::move(kept->details);
  // Details stamped ahead of our clock (the service's clock against ours
  // set back, or ours ahead when they were kept) count from now, and are
  // written so below: asked again a day from now, not when the clock gets
  // there.
  for (auto& [slug, record] : details) stored::rein(record.fetched_at, now, 0);

  std::set<std::string_view> in_roster;
  for (const GuildMember& m : answer->members) in_roster.insert(m.slug);
  std::erase_if(details, [&](const auto& entry) {
    return !in_roster.contains(entry.first) || expired(entry.second.fetched_at, now);
  });
  for (const GuildMember& m : answer->members) {
    if (auto it = fresh_details.find({region, m.slug}); it != fresh_details.end()) {
      details.insert_or_assign(m.slug, it->second);
    }
  }

  std::vector<std::string> needed;
  for (const GuildMember& m : answer->members) {
    if (m.level < MIN_LEVEL) continue;
    const auto it = details.find(m.slug);
    if (it == details.end() || age(it->second.fetched_at, now) >= MEMBER_STALE_SECS) {
      needed.push_back(m.slug);
    }
  }
  for (auto& [slug, record] : members(relay, region, std::move(needed), stop, false)) {
    details.insert_or_assign(std::move(slug), std::move(record));
  }

  // Written even when the stop byte changed meanwhile: the roster came.
  write(folder, file,
        GuildFile{.fetched_at = answer->fetched_at,
                  .guild = std::move(answer->guild),
                  .members = std::move(answer->members),
                  .details = std::move(details)});
}

}  // namespace

std::expected<GuildResponse, Failure> Relay::guild(Region region, std::string_view slug) const {
  net::Request request =
      bearer_request("GET", "/api/app/forever/guild?" +
                                form_encode({{"region", name(region)}, {"character", slug}}));
  request.timeout = GUILD_TIMEOUT;
  const std::string label = fmt::format("guild {}/{}", name(region), slug);
  return answer(client->send(request), label, decode_guild_response);
}

Stop::State sync(const fs::path& roster, const std::vector<Own>& own, uint64_t now,
                 const Relay& relay, bool fresh, bool guild_pass) {
  Stop stop;
  // A linked folder on the way to a region's files is someone else's: that
  // region's details and rosters are not asked for, since nothing of them
  // could be kept. The folders are held open from here on: whatever is
  // renamed while the requests are out, the files land in them.
  const fs::path top = data_of_roster(roster);
  std::map<Region, files::Held> usable;
  std::set<Region> wanted;
  for (const Own& o : own) wanted.insert(o.region);
  for (const Region r : wanted) {
    auto held = files::Held::open(top, roster / name(r), files::Make::Yes);
    if (held) {
      usable.emplace(r, std::move(*held));
    } else if (!held.error().link()) {
      // A link was told of by the prune; anything else is said here.
      files::say_stop(held.error(), "forever");
    }
  }
  const auto kept = [&](Region r) { return usable.contains(r); };

  // Phase 1: the own characters' details, region by region ("eu" first).
  std::map<Region, std::vector<std::string>> regions;
  for (const Own& o : own) {
    if (kept(o.region)) regions[o.region].push_back(o.slug);
  }
  Details fresh_details;
  for (auto& [region, slugs] : regions) {
    for (auto& [slug, record] : members(relay, region, std::move(slugs), stop, fresh)) {
      write(usable.at(region), character_file(slug), record);
      if (guild_pass) fresh_details.insert_or_assign({region, std::move(slug)}, std::move(record));
    }
  }
  if (stop.load() != Stop::State::Go || !guild_pass) return stop.load();

  // Phase 2: one roster per guild name and region, however many of the own
  // characters are in it.
  std::map<Key, std::vector<std::string>> guilds;
  for (const Own& o : own) {
    if (o.guild && kept(o.region)) guilds[{o.region, *o.guild}].push_back(o.slug);
  }
  for (const auto& [group, slugs] : guilds) {
    if (stop.load() != Stop::State::Go) break;
    keep_guild(usable.at(group.first), group, slugs, now, relay, stop, fresh_details);
  }
  return stop.load();
}

}  // namespace forever
