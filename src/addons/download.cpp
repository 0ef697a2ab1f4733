/*
 * Fetches bytes over HTTPS from a short list of allowed hosts, and tests bytes in memory or in
 * local files against a listed size and SHA-256. The address rule is applied before the request,
 * to redirects through follow_redirect, and to the address the response came from when SizedBody
 * sees its head. get_sized does not judge content: a short or altered body comes back as a
 * success, so the caller still has to compare size and digest. ListedFile splits that comparison
 * for files: open settles type and size, read then consumes the descriptor once.
 */
#include "addons/download.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/diag.h"
#include "common/fd.h"
#include "config/config.h"
#include "crypto/crypto.h"
#include "text/text.h"

namespace addons {

namespace {

// The dot is not among the accepted characters, which is what limits one_label_under to a single
// level: "cdn" passes, "a.b" does not.
bool is_label(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!text::is_ascii_letter(c) && !text::is_ascii_digit(c) && c != '-') return false;
  }
  return true;
}

// One label, then `suffix` (which begins with a dot).
bool one_label_under(std::string_view host, std::string_view suffix) {
  // The strict size comparison leaves at least one character before the suffix, so a host equal to
  // the bare suffix fails.
  return host.size() > suffix.size() && host.ends_with(suffix) &&
         is_label(host.substr(0, host.size() - suffix.size()));
}

// libcurl writes every IPv4 form (127.1, 0x7f.0.0.1) as four decimal
// numbers; IPv6 hosts keep their brackets.
bool is_ip_address(std::string_view host) {
  if (host.starts_with('[')) return true;
  // Ranges are not looked at, so "999.1" counts as an address too. An empty host would also give
  // true; allowed_url tests for that first.
  return std::ranges::all_of(host, [](char c) { return text::is_ascii_digit(c) || c == '.'; });
}

// Holds one download to its expected size.
class SizedBody : public net::BodySink {
 public:
  explicit SizedBody(uint64_t expected) : expected_(expected) {}

  net::Stop head(const net::Head& h) override {
    if (h.status < 200 || h.status > 299) {
      return fmt::format("download: {}", net::reason_phrase(h.status));
    }
    if (!allowed_url(h.url)) return fmt::format("download ended at {}", h.url);
    // A server may leave the length out; then chunk alone enforces the size.
    if (h.content_length && *h.content_length != expected_) {
      return fmt::format("download is {} bytes, expected {}", *h.content_length, expected_);
    }
    // The reservation is bounded because get_sized has already refused sizes above its caller's
    // limit.
    bytes_.reserve(expected_);
    return std::nullopt;
  }

  net::Stop chunk(std::string_view bytes) override {
    // Tested before appending, so bytes_ never exceeds expected_ and the subtraction cannot wrap.
    // With 10 expected and 8 held, a chunk of 3 is more than the remaining 2 and stops the
    // download with 8 still held.
    if (bytes.size() > expected_ - bytes_.size()) {
      return fmt::format("download is larger than {} bytes", expected_);
    }
    bytes_.append(bytes);
    return std::nullopt;
  }

  // Empties the sink, so it is for one call after the transfer has ended.
  std::string take() { return std::move(bytes_); }

 private:
  uint64_t expected_;
  std::string bytes_;
};

}  // namespace

bool allowed_url(std::string_view url) {
  const auto parts = net::url_parts(url);
  if (!parts || parts->scheme != "https") return false;
  // An empty user name passes, but a password refuses the address just by being present.
  if ((parts->user && !parts->user->empty()) || parts->password) return false;
  if (parts->port && *parts->port != "443") return false;
  // Only the address is lowered, so the host constants in config have to be lower case to match.
  const std::string host = text::ascii_lower(parts->host);
  if (host.empty() || is_ip_address(host)) return false;
  // The added dot makes the match start at a label boundary: a host that merely ends in the
  // maker's domain, with no dot before it, is refused. BLOB_STORAGE_SUFFIX has to bring its own
  // dot.
  const std::string maker_suffix = fmt::format(".{}", config::MAKER_DOMAIN);
  return host == config::MAKER_DOMAIN || host == config::STORAGE_BUCKET_HOST ||
         one_label_under(host, maker_suffix) || one_label_under(host, config::BLOB_STORAGE_SUFFIX);
}

bool follow_redirect(std::span<const std::string> chain, std::string_view next) {
  return chain.size() <= 4 && allowed_url(next);
}

net::Outcome DownloadClient::get(std::string url, std::chrono::milliseconds timeout,
                                 size_t body_cap, net::BodySink* sink) const {
  return http_->send({.method = "GET",
                      .url = std::move(url),
                      .timeout = timeout,
                      .body_cap = body_cap,
                      .encoding = net::Encoding::Identity,
                      .follow = follow_redirect,
                      .sink = sink});
}

net::ClientOptions download_options() {
  return {.user_agent = std::string(config::USER_AGENT), .connect_timeout = 15s};
}

DownloadClient download_client(net::ClientOptions options) {
  auto http = net::Client::create(std::move(options));
  if (!http) {
    diag::say("http client: {}", http.error());
    // _Exit does not flush stdio and runs no destructors or exit handlers, so the message is
    // pushed out by hand.
    std::fflush(stderr);
    std::_Exit(101);
  }
  return DownloadClient(std::move(*http));
}

Checked<std::string> get_sized(const DownloadClient& client, std::string_view url,
                               uint64_t expected, uint64_t largest) {
  if (!allowed_url(url) || expected > largest) return Bad("download not allowed");
  SizedBody body(expected);
  // The cap of 0 has no effect here, since it applies to bodies without a sink; SizedBody does the
  // limiting.
  const auto got = client.get(std::string(url), DOWNLOAD_TIMEOUT, 0, &body);
  if (!got) {
    // The detail of a stopped transfer is the sink's own message, already worded in full, so it
    // gets no second prefix.
    if (got.error().kind == net::FailureKind::Stopped) return Bad(got.error().detail);
    return Bad(fmt::format("download: {}", got.error().detail));
  }
  return body.take();
}

std::optional<std::vector<std::string>> safe_parts(std::string_view path) {
  // The explicit length of 3 is needed: a view built from the bare literal would end at the NUL
  // and lose the colon.
  if (path.find_first_of(std::string_view("\\\0:", 3)) != std::string_view::npos ||
      path.starts_with('/')) {
    return std::nullopt;
  }
  std::vector<std::string> parts;
  for (;;) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // Refused, not resolved: even "a/../b", which would stay inside the folder, gives none.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    // Steps past the slash. "A//b/" yields "A", an empty part, "b" and a last empty part, and the
    // empty ones are dropped above.
    path.remove_prefix(slash + 1);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

std::string joined_parts(std::span<const std::string> parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(p);
  }
  return out;
}

namespace {

// Call it straight after the failing system call, before anything else can overwrite errno.
std::error_code last_error() {
  return {errno, std::system_category()};
}

bool digest_is(const crypto::Digest& digest, std::string_view listed) {
  return text::ascii_iequals(crypto::hex(crypto::as_text(digest)), text::trim(listed));
}

}  // namespace

bool matches(std::string_view bytes, uint64_t size, std::string_view sha256) {
  // The cheap size test comes first, so bytes of the wrong length are never hashed.
  return bytes.size() == size && digest_is(crypto::sha256(bytes), sha256);
}

std::expected<ListedFile, ListedFile::Refusal> ListedFile::open(const std::filesystem::path& path,
                                                                uint64_t size) {
  const auto regular_of_size = [size](const struct stat& st) {
    return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(Refusal{Refused::Unreadable, last_error()});
  }
  if (!regular_of_size(st)) return std::unexpected(Refusal{Refused::Other, {}});
  // Non-blocking, and looked at again once open: whatever was put in its
  // place since must not stall the read either.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(Refusal{Refused::Unreadable, last_error()});
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(Refusal{Refused::Unreadable, last_error()});
  if (!regular_of_size(st)) return std::unexpected(Refusal{Refused::Other, {}});
  return ListedFile(std::move(fd), size);
}

// Reading starts at the descriptor's current position, so an object serves for one read; a second
// would find the end at once. `each` gets its blocks before the verdict is known, so a caller that
// stores them must discard them on false or an error.
std::expected<bool, std::error_code> ListedFile::read(std::string_view sha256, const Each& each) {
  crypto::Sha256 hash;
  std::string buffer(size_t{64} << 10, '\0');
  uint64_t seen = 0;
  // One byte past the size is enough to know the file is not the listed one.
  while (seen <= size_) {
    // For a listed size of 100 the first request is for 101 bytes. If 100 arrive, the next asks
    // for 1 and should get 0, the end of the file.
    const uint64_t want = std::min<uint64_t>(buffer.size(), size_ + 1 - seen);
    const ssize_t n = ::read(fd_.get(), buffer.data(), static_cast<size_t>(want));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) break;
    seen += static_cast<uint64_t>(n);
    // The block that crosses the size is neither hashed nor handed to `each`.
    if (seen > size_) return false;
    const std::string_view block(buffer.data(), static_cast<size_t>(n));
    hash.update(block);
    if (each) {
      if (const std::error_code ec = each(block)) return std::unexpected(ec);
    }
  }
  // A file that shrank after open ends with `seen` below the size and fails here.
  return seen == size_ && digest_is(hash.finish(), sha256);
}

bool file_matches(const std::filesystem::path& path, uint64_t size, std::string_view sha256) {
  auto file = ListedFile::open(path, size);
  if (!file) return false;
  return file->read(sha256).value_or(false);
}

}  // namespace addons
