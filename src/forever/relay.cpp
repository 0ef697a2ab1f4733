/*
 * Builds the relay's HTTP requests and fetches collector feeds. Both builders put the relay's
 * token on a request for its own site, and one adds the program's version on top. Feed downloads
 * bypass them and go out without the token.
 */
#include <fmt/format.h>

#include "config/config.h"
#include "forever/forever.h"

namespace forever {

namespace {

std::optional<json::Value> fetch_json(const net::Client& client, std::string url,
                                      std::chrono::milliseconds timeout) {
  const auto got = client.send({.method = "GET", .url = std::move(url), .timeout = timeout});
  // A body that isn't JSON ends the same way as a 4xx or 5xx: no value.
  if (!got || (got->status >= 400 && got->status <= 599)) return std::nullopt;
  auto value = json::parse(got->body);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

net::Request Relay::bearer_request(std::string_view method, std::string_view path) const {
  net::Request r{.method = std::string(method), .url = site + std::string(path)};
  r.bearer(token);
  return r;
}

net::Request Relay::request(std::string_view method, std::string_view path) const {
  net::Request r = bearer_request(method, path);
  r.header(std::string(account::VERSION_HEADER), std::string(config::VERSION));
  return r;
}

std::optional<json::Value> Relay::collector_feed(std::string_view name, std::string_view path,
                                                 const FeedPlaces& places) const {
  // Only the built-in site has a second source; if that download fails, the site itself is asked,
  // with a full timeout again.
  if (site == places.builtin_site) {
    auto v = fetch_json(*client, fmt::format("{}/collector/{}", places.download_host, name),
                        places.timeout);
    if (v) return v;
  }
  return fetch_json(*client, site + std::string(path), places.timeout);
}

}  // namespace forever
