#pragma once
// The signed-in client of the maker's web service, as the roster and the
// sightings collector use it: a Relay (service address, bearer token, the
// account's HTTP client) or a Session (the same plus the account owner key),
// made afresh from the saved sign-in on every call and only while a sign-in
// with a battletag is saved. Also the account owner key itself.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/account.h"
#include "config/config.h"
#include "json/json.h"
#include "net/net.h"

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

}  // namespace forever
