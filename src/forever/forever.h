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
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "account/account.h"
#include "common/result.h"
#include "config/config.h"
#include "forever/identity.h"
#include "forever/records.h"
#include "forever/requests.h"
#include "json/json.h"
#include "net/net.h"
#include "shell/registry.h"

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

// The roster's command bodies: battlenet_characters and
// battlenet_relink_due.
void install(shell::Registry& registry);

}  // namespace forever
