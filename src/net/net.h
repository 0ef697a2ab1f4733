#pragma once
// The HTTP client every request of the program goes through, over libcurl:
// a user agent, a connect time-out, gzip, redirects kept to the scheme they
// started on, the system's proxy settings and trust store, a cap on the
// body, and per-request time-outs and cancelling. Also the rule that turns
// an environment override into a service address, and the reason phrases of
// status codes.
//
// libcurl must be set up once per process (curl_global_init) before the
// first request: the program's entry and the test mains do it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace net {

using namespace std::chrono_literals;

// A body larger than this, after decoding, is refused unless a request says
// otherwise.
inline constexpr size_t DEFAULT_BODY_CAP = size_t{64} << 20;
// Redirects followed before a request fails.
inline constexpr long MAX_REDIRECTS = 10;

// Connections for `host` (empty: any host) on `port` go to `to_host` on
// `to_port` instead, while the address, the Host header and the certificate
// check keep the original name. Tests only: it lets a client that insists on
// real host names reach fake services on 127.0.0.1.
struct ConnectTo {
  std::string host;
  int port = 443;
  std::string to_host = "127.0.0.1";
  int to_port = 0;
};

struct ClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout = 15s;
  // Trust only this CA file. Tests set it for their throw-away CA; the
  // program never does (the system store is used), and it is never read
  // from the environment.
  std::optional<std::filesystem::path> ca_file;
  // Tests only, like `ca_file`.
  std::vector<ConnectTo> connect_to;
};

// Fired from any thread; every request that carries it stops soon after.
class CancelToken {
 public:
  void cancel() { fired_.store(true); }
  bool cancelled() const { return fired_.load(); }

 private:
  std::atomic<bool> fired_{false};
};

using Header = std::pair<std::string, std::string>;

// Whether a request asks for a compressed body. With Identity no
// Accept-Encoding is sent and the body arrives as the server stores it, so
// its length is the length the server declares.
enum class Encoding { Gzip, Identity };

// Asked before each redirect is followed, with every address requested so
// far in this exchange (the first included) and the address the redirect
// leads to; false stops there, and the redirect itself becomes the response.
using FollowPolicy = std::function<bool(std::span<const std::string> chain, std::string_view next)>;

// The final response as it begins, before any of its body.
struct Head {
  int status = 0;
  std::span<const std::pair<std::string, std::string>> headers;
  // The exact body length the response declares, when it declares one.
  std::optional<uint64_t> content_length;
  // The address that answered, after redirects.
  std::string_view url;
};

// A reason to stop a transfer, or none to go on.
using Stop = std::optional<std::string>;

// Takes the final response's body as it arrives instead of the Response
// collecting it; either call may stop the transfer, which then fails with
// FailureKind::Stopped and the reason as its detail. `head` is called once,
// before the first `chunk` (also for a response without a body).
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual Stop head(const Head& head) = 0;
  virtual Stop chunk(std::string_view bytes) = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // The whole exchange, connecting included; none: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  size_t body_cap = DEFAULT_BODY_CAP;
  std::shared_ptr<const CancelToken> cancel;
  Encoding encoding = Encoding::Gzip;
  // Without a policy libcurl follows redirects (up to MAX_REDIRECTS, never
  // from https down to http). With one, every redirect is followed here,
  // one hop at a time, and only when that rule and the policy allow it; the
  // time-out spans the whole chain, and a hop to another host drops the
  // Authorization header.
  FollowPolicy follow;
  // Not owned; must outlive send(). With a sink, `body_cap` does not apply
  // and Response::body stays empty.
  BodySink* sink = nullptr;

  // Adds a header (a later header of the same name does not replace it).
  Request& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Request& bearer(std::string_view token) {
    return header("Authorization", "Bearer " + std::string(token));
  }
};

struct Response {
  int status = 0;
  // The final response's headers, names as the server wrote them.
  std::vector<Header> headers;
  std::string body;
  // The exact body length the final response declared, when it declared one
  // (before any decoding).
  std::optional<uint64_t> content_length;
  // The address of the final response, after redirects.
  std::string url;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Why a request gave no response.
enum class FailureKind {
  TimedOut,
  Cancelled,
  TooLarge,  // the body went over the request's cap
  Connect,   // the host could not be resolved or reached
  Tls,       // the secure connection could not be made or trusted
  Redirect,  // too many redirects, or one to a scheme not allowed
  Stopped,   // the request's body sink stopped it; the detail is its reason
  Other,
};

struct Failure {
  FailureKind kind = FailureKind::Other;
  // libcurl's own text, for the diagnostic line; never shown to the user. It
  // names no request body or query.
  std::string detail;
};

using Outcome = std::expected<Response, Failure>;

// Shared by every caller of a service and safe to use from many threads at
// once: each request gets its own connection handle.
class Client {
 public:
  // Fails when this libcurl cannot do what the program needs of it.
  static Checked<std::shared_ptr<Client>> create(ClientOptions options);

  Outcome send(const Request& request) const;
  const ClientOptions& options() const { return options_; }

 private:
  explicit Client(ClientOptions options) : options_(std::move(options)) {}
  ClientOptions options_;
};

// ---- answers read as they arrive ----

// A request whose answer is read piece by piece as it comes in, on a multi
// handle of its own: wake() from any thread ends the current wait at once,
// so a reader can act on a stop without waiting for the next byte. It
// follows no redirect (a redirect is its answer) and has no time limit of
// its own: each wait has a deadline instead. The request's `timeout`,
// `body_cap`, `cancel`, `follow` and `sink` do not apply.
class Stream {
 public:
  enum class Step {
    Head,   // the final response's status line and headers arrived: head()
    Chunk,  // some of its body: `bytes`
    End,    // the body is complete
    Woken,  // wake() was called since the last wait
  };
  struct Next {
    Step step = Step::End;
    // Of a Chunk; valid until the next call of next().
    std::string_view bytes;
  };

  // Sends the request; nothing is waited for yet.
  static std::expected<std::unique_ptr<Stream>, Failure> open(const Client& client,
                                                              Request request);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The head once, first; then the body's chunks in order; then its end.
  // A wake reported once for any number of wake() calls before it. A
  // failure when the transfer failed, a TimedOut one when nothing came
  // before `deadline`. What has arrived is given before a wake is.
  std::expected<Next, Failure> next(std::chrono::steady_clock::time_point deadline);
  // Safe from any thread, for as long as the stream lives.
  void wake();
  // After next() gave Step::Head.
  const Head& head() const;

  // For a reader that acts on no wake (wakes are passed over): the head,
  // first; then the rest of the body whole, a TooLarge failure as soon as
  // it would go over `cap`.
  std::expected<void, Failure> read_head(std::chrono::steady_clock::time_point deadline);
  std::expected<std::string, Failure> read_body(std::chrono::steady_clock::time_point deadline,
                                                size_t cap);

  // What the transfer's callbacks fill in; opaque outside stream.cpp.
  struct State;

 private:
  explicit Stream(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// The program's client for the maker's services: the application's user
// agent, a 15-second connect time-out, everything else as libcurl has it.
// When no client can be built the process stops with "http client".
std::shared_ptr<Client> app_client();

// "503 Service Unavailable"; a status without a registered phrase is its
// number alone.
std::string reason_phrase(int status);

// Whether the address begins with "https://", in any case.
bool is_https(std::string_view url);

// Whether an address from outside the program may name a service: one that
// begins with "https://", or plain http to this machine only (where nobody
// else can listen in), "http://localhost:" or "http://127.0.0.1:" whose
// host, as the request would read it, is that one too.
bool https_or_local(std::string_view address);

// A bearer token the program may keep and send: RFC 6750's b64token, one
// or more letters, digits and "-._~+/", then any number of "=". Whatever a
// file or an answer decodes to is held to this before it is used.
bool is_bearer_token(std::string_view token);

// A service address from an environment override: `value` (none when the
// variable is not set) with the white space at both ends and every trailing
// "/" removed, taken when it is then https_or_local; otherwise, or when the
// value is not valid UTF-8, `fallback`.
std::string service_address(const std::optional<std::string>& value, std::string_view fallback);

// The raw query of an absolute address ("" when it has none), or why the
// address does not parse.
Checked<std::string> url_query(std::string_view url);

// The parts of an absolute address as libcurl reads it (the parser that
// sends the request): none for a part the address does not have. The scheme
// comes lower-cased; the host as written (IPv6 hosts in brackets); the port
// only when the address names one.
struct UrlParts {
  std::string scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;
  std::optional<std::string> port;
};
Checked<UrlParts> url_parts(std::string_view url);

// Where a Location header leads from `base`: `location` resolved against
// it (a relative reference, or an absolute address as it stands).
Checked<std::string> resolve_url(std::string_view base, std::string_view location);

}  // namespace net
