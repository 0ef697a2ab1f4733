#pragma once
// The roster of the signed-in account's Battle.net characters and the
// signed-in client of the maker's web service.
//
// The client: a Relay (service address, bearer token, the account's HTTP
// client) or a Session (the same plus the account owner key), made afresh
// from the saved sign-in on every call and only while a sign-in with a
// battletag is saved; the account owner key itself; and the roster's
// requests, whose failures a refresh records in its stop byte.
//
// The roster's identities and records are in the headers included below.
//
// The refresh: the housekeeping of the roster files and the addon archive,
// the account's list, the own characters and their member and guild sync;
// and the background task that runs it with the uploads pass, and its
// start-up wiring.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "account/account.h"
#include "addons/addons.h"
#include "common/result.h"
#include "config/config.h"
#include "forever/codec.h"
#include "forever/identity.h"
#include "forever/own.h"
#include "forever/records.h"
#include "forever/requests.h"
#include "forever/task.h"
#include "json/json.h"
#include "net/net.h"
#include "shell/registry.h"
#include "wow/wow.h"

namespace forever {

using namespace std::chrono_literals;

// Where a collector feed comes from. The maker's download host serves the
// feeds of the production service; the parameters let tests stand in for
// both.
struct FeedPlaces {
  // The service address whose feeds the download host serves.
  std::string_view builtin_site = config::SITE_URL;
  std::string_view download_host = config::DOWNLOAD_URL;
  std::chrono::milliseconds timeout = 12s;
};

struct Relay {
  std::string site;  // without a trailing "/"
  std::string token;
  std::shared_ptr<net::Client> client;

  // A request to `site` followed by `path` (which begins with "/" and may
  // carry a query) with the bearer token and the version header. No
  // time-out: the caller sets its own.
  net::Request request(std::string_view method, std::string_view path) const;
  // The same with the bearer token only, no version header.
  net::Request bearer_request(std::string_view method, std::string_view path) const;
  // An unauthenticated JSON feed: from the download host first when this is
  // the production service, else (or when that gives nothing) from `path` of
  // the service. None when sending fails, the status is 400 to 599 or the
  // body is no JSON; nothing is logged.
  std::optional<json::Value> collector_feed(std::string_view name, std::string_view path,
                                            const FeedPlaces& places = {}) const;

  // One members request for a batch of slugs of one region, asking for
  // fresh details of `fresh` (none: the key is left out). Bearer token only,
  // 30 s for the whole exchange.
  std::expected<Batch, Failure> members(Region region, const std::vector<std::string>& batch,
                                        const std::vector<std::string>& fresh) const;
  // The account's Battle.net characters, `savedAt` being the time taken
  // just before asking. Bearer token only, 30 s.
  std::expected<AccountCharacters, Failure> account_characters() const;
  // The roster of the guild of the character `slug`. Bearer token only,
  // 30 s.
  std::expected<GuildResponse, Failure> guild(Region region, std::string_view slug) const;

  // What a roster request's outcome means: the body of a 200 answer as
  // JSON (parsed with the roster files' nesting limit), or the failure;
  // `label` begins the text of an Other failure.
  static std::expected<json::Value, Failure> answer(const net::Outcome& got,
                                                    std::string_view label);
  // The same, with the body read by `convert` (a Checked<T> from a
  // json::Value); a conversion that fails is Other with its detail.
  template <class Convert>
  static auto answer(const net::Outcome& got, std::string_view label, Convert&& convert)
      -> std::expected<typename std::invoke_result_t<Convert, const json::Value&>::value_type,
                       Failure> {
    auto body = answer(got, label);
    if (!body) return std::unexpected(std::move(body).error());
    auto read = std::forward<Convert>(convert)(*body);
    if (!read)
      return std::unexpected(Failure::other(std::string(label) + ": " + read.error().text));
    return std::move(*read);
  }
};

struct Session {
  std::string site;
  std::string token;
  std::shared_ptr<net::Client> client;
  std::string owner;  // forever::owner of the saved e-mail

  Relay relay() const { return {.site = site, .token = token, .client = client}; }
};

// The account owner key: 32 lowercase hex digits, the first half of the
// SHA-256 of the e-mail trimmed of white space and lower-cased (full Unicode
// mapping, root locale).
std::string owner(std::string_view email);

// None when signed out or when the saved sign-in has no battletag.
std::optional<Session> session(const account::Account& account);
std::optional<Relay> relay(const account::Account& account);

// Member details of slugs of one region, in batches of at most 100: slugs
// that are no Forever slug are left out (and logged), repeats are sent
// once, slugs the service still fetches go first into the next request.
// Stops early on any failure (recorded in `stop`), on a paused answer, and
// after three requests in a row that resolved nothing; sends nothing while
// `stop` is set. Returns the details received, in order. `fresh` asks for
// fresh details of every slug sent.
std::vector<std::pair<std::string, MemberResponse>> members(const Relay& relay, Region region,
                                                            std::vector<std::string> slugs,
                                                            Stop& stop, bool fresh);

// Name and value pairs as a form encodes them, joined by "&": a space as
// "+", ASCII letters, digits and "*-._" as they are, every other byte as
// "%XX". The one encoding of every query the roster and the uploads send.
std::string form_encode(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

// ---- the refresh ----

// The stamp of a guild member's details after which they are asked for
// again (a day), and the delays a refresh asks for.
inline constexpr uint64_t MEMBER_STALE_SECS = 86'400;
inline constexpr uint64_t REFRESH_SECS = 43'200;
inline constexpr uint64_t NO_CHARACTERS_SECS = 7'200;

// The line that says the service asked to wait, naming it by its fixed
// domain whatever address it is reached at.
std::string wait_line(std::string_view area);

// The member details of the own characters, into their character files,
// and with `guild_pass` the rosters of their guilds, into the guild files,
// with details of the members that lack fresh ones. One request at a time,
// all sharing one stop byte; returns where it stood at the end.
Stop::State sync(const fs::path& roster, const std::vector<Own>& own, uint64_t now,
                 const Relay& relay, bool fresh, bool guild_pass);

// The manifest's switches (addons::features in the program).
using FeaturesFn = std::function<addons::Features()>;

// One refresh of the signed-in account's roster; `fresh` asks the service
// for fresh details of the own characters. Returns the seconds until the
// next one is due. Never fails: problems are logged and the next refresh
// tries again.
// What the roster reads of the shell.
using Handles = shell::Holds<shell::hold::DataDir, shell::hold::Events, shell::hold::Kick,
                             shell::hold::Settings>;

// What the roster works with: the shell's handles, the account it serves and
// the load cache of the game's data.
struct Context {
  Handles shell;
  std::shared_ptr<account::Account> account;
  std::shared_ptr<wow::LoadCache> cache;
};

uint64_t refresh_forever(const Context& ctx, bool fresh, const FeaturesFn& features);

// What the roster's install takes; the program's entry gives the uploads
// pass, tests replace the rest.
struct Options {
  // None: addons::features.
  FeaturesFn features;
  // One uploads pass of the tracker addon's archive; none: no uploads.
  std::function<void()> uploads;
  // Whether start-up runs the roster task.
  bool task = true;
  TaskTime time = TaskTime::real();
};

// The roster task's body: the account check, then refreshes and uploads
// passes on their schedule and on wake-ups through Kick. Never returns.
void keep_forever_data(const Context& ctx, const Options& options);

// The roster's command bodies (battlenet_characters, battlenet_relink_due)
// and the roster task, over the shared account and load cache.
void install(shell::Registry& registry, std::shared_ptr<account::Account> account,
             std::shared_ptr<wow::LoadCache> cache, Options options = {});

}  // namespace forever
