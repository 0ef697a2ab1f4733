#pragma once
// What the addon manager may fetch and how: only the maker's hosts and two
// public storage hosts, also after redirects; downloads whose size is known
// in advance and never buffer more; relative paths from archives and
// listings turned into safe parts; and the content test against a listed
// size and SHA-256.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/fd.h"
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

// Parts joined with slashes: the one spelling of a path safe_parts took
// apart.
std::string joined_parts(std::span<const std::string> parts);

// The bytes have the listed size and SHA-256 (listed in either case, white
// space around it ignored).
bool matches(std::string_view bytes, uint64_t size, std::string_view sha256);

// A local file that may be a listed one: a regular file (links followed)
// of exactly the listed size, open for reading. Anything else is looked at
// but never opened: a pipe could keep a reader waiting, a device act on
// being opened, a huge stray file cost a long read.
class ListedFile {
 public:
  enum class Refused {
    Unreadable,  // it cannot be looked at or opened (`error` says why)
    Other,       // not a regular file of the listed size
  };
  struct Refusal {
    Refused why;
    std::error_code error;
  };
  static std::expected<ListedFile, Refusal> open(const std::filesystem::path& path, uint64_t size);

  // Reads the file to its end, a block at a time, handing each block to
  // `each` (an error from it stops the read and is returned). True when it
  // held exactly the listed size and SHA-256; a file that grows past the
  // size is not read further.
  using Each = std::function<std::error_code(std::string_view block)>;
  std::expected<bool, std::error_code> read(std::string_view sha256, const Each& each = {});

 private:
  ListedFile(UniqueFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
  UniqueFd fd_;
  uint64_t size_;
};

// The same test as `matches` over a local file, as a ListedFile reads it;
// false when it is anything else or cannot be read.
bool file_matches(const std::filesystem::path& path, uint64_t size, std::string_view sha256);

}  // namespace addons
