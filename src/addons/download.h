#pragma once
// What the addon manager may fetch and how: only the maker's hosts and two
// public storage hosts, also after redirects; downloads whose size is known
// in advance and never buffer more; relative paths from archives and
// listings turned into safe parts; and the content test against a listed
// size and SHA-256.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "net/net.h"

namespace addons {

using namespace std::chrono_literals;

// Whether an address may be fetched: https on the default port, no user or
// password, and a host that is the maker's domain, the storage-bucket host,
// or one label (ASCII letters, digits, hyphens) under the maker's domain or
// the blob-storage suffix. Never an IP address.
bool allowed_url(std::string_view url);

// The redirect rule of every addon request: follow while the chain holds at
// most 4 addresses (so at most 4 redirects) and only to allowed addresses.
bool follow_redirect(std::span<const std::string> chain, std::string_view next);

// Downloads get 600 s for the whole exchange, redirects included.
inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT = 600s;

// The HTTP client of the addon manager. Cheap to copy.
class DownloadClient {
 public:
  explicit DownloadClient(std::shared_ptr<const net::Client> http) : http_(std::move(http)) {}

  // A GET under the download rules: no Accept-Encoding (sizes are of the
  // bytes sent), redirects under follow_redirect, `timeout` spanning the
  // whole chain. Without a sink the body is capped at `body_cap`.
  net::Outcome get(std::string url, std::chrono::milliseconds timeout, size_t body_cap,
                   net::BodySink* sink = nullptr) const;

 private:
  std::shared_ptr<const net::Client> http_;
};

// The application's user agent and a 15-second connect time-out, with TLS,
// certificate checks and proxies as the system has them. Tests add their CA
// and connect-to map.
net::ClientOptions download_options();

// A new download client; when none can be built the process stops with
// "http client".
DownloadClient download_client(net::ClientOptions options = download_options());

// Downloads `expected` bytes from `url` into memory, refusing before any
// request when the address is not allowed or `expected` exceeds `largest`,
// and stopping as soon as the server declares or sends more. A body that
// ends early comes back short: the caller checks length and digest.
Checked<std::string> get_sized(const DownloadClient& client, std::string_view url,
                               uint64_t expected, uint64_t largest);

// The normal parts of a relative path ("A/./b" and "A//b" give A and b),
// or none when the path holds a backslash, a NUL or a colon, begins with a
// slash, has a ".." part or no part at all.
std::optional<std::vector<std::string>> safe_parts(std::string_view path);

// The bytes have the listed size and SHA-256 (listed in either case, white
// space around it ignored).
bool matches(std::string_view bytes, uint64_t size, std::string_view sha256);

// The same test over a regular file (links followed), read a block at a
// time; false when it cannot be read.
bool file_matches(const std::filesystem::path& path, uint64_t size, std::string_view sha256);

}  // namespace addons
