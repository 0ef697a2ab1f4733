#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/diag.h"
#include "config/config.h"
#include "net/easy.h"
#include "net/net.h"
#include "text/text.h"

namespace net {

namespace {

using namespace detail;
using Clock = std::chrono::steady_clock;

// What one transfer collects, and why it stopped early.
struct Transfer {
  CURL* easy = nullptr;
  size_t cap = DEFAULT_BODY_CAP;
  std::string body;
  std::vector<Header> headers;
  const CancelToken* cancel = nullptr;
  std::optional<Clock::time_point> deadline;
  bool too_large = false;
  bool cancelled = false;
  bool timed_out = false;
  BodySink* sink = nullptr;

  // Following redirects hop by hop (a request with a policy).
  const FollowPolicy* follow = nullptr;
  std::span<const std::string> chain;  // the addresses asked for so far
  bool https_only = false;             // the first address was https

  // Of the response being received: whether its start was handled, the
  // redirect it leads to when that is followed, and the sink's reason to
  // stop.
  bool started = false;
  std::optional<std::string> next;
  Stop stop;

  void next_response() {
    headers.clear();
    started = false;
    next.reset();
  }
};

// Where the response leads when it is a redirect this request follows.
std::optional<std::string> followed_redirect(const Transfer& t) {
  const long status = status_of(t.easy);
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
    return std::nullopt;
  }
  const auto location = header_in(t.headers, "Location");
  if (!location) return std::nullopt;
  auto next = resolve_url(t.chain.back(), *location);
  if (!next) return std::nullopt;
  // The same scheme rule as libcurl's own following below.
  if (!is_https(*next) && (t.https_only || !is_http(*next))) return std::nullopt;
  if (!(*t.follow)(t.chain, *next)) return std::nullopt;
  return std::move(*next);
}

// The response's first body bytes arrived, or it ended without any: from
// here on its body is either a followed redirect's (dropped) or the final
// one's.
void start_response(Transfer& t) {
  t.started = true;
  if (t.follow != nullptr) t.next = followed_redirect(t);
  if (t.next || t.sink == nullptr) return;
  const std::string url = effective_url(t.easy);
  t.stop = t.sink->head({.status = static_cast<int>(status_of(t.easy)),
                         .headers = t.headers,
                         .content_length = declared_length(t.easy),
                         .url = url});
}

size_t on_body(char* data, size_t, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->started) start_response(*t);
  if (t->stop) return 0;  // anything but n stops the transfer
  if (t->next) return n;
  if (t->sink != nullptr) {
    t->stop = t->sink->chunk(std::string_view(data, n));
    return t->stop ? 0 : n;
  }
  if (n > t->cap - t->body.size()) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// Header lines of every response arrive here, redirects included; each
// status line starts a new response, so only the last one's headers stay.
size_t on_header(char* data, size_t, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    return n;
  }
  if (auto header = header_line(line)) t->headers.push_back(std::move(*header));
  return n;
}

// Called often while the transfer runs, also while it waits: the place to
// stop it for a cancel or a deadline.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel != nullptr && t->cancel->cancelled()) {
    t->cancelled = true;
    return 1;
  }
  if (t->deadline && Clock::now() >= *t->deadline) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

FailureKind kind_of(CURLcode code, const Transfer& t, std::string_view url) {
  switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
      if (t.cancelled) return FailureKind::Cancelled;
      if (t.timed_out) return FailureKind::TimedOut;
      return FailureKind::Other;
    case CURLE_WRITE_ERROR:
      if (t.stop) return FailureKind::Stopped;
      return t.too_large ? FailureKind::TooLarge : FailureKind::Other;
    default:
      return transport_kind(code, url);
  }
}

// Scheme, host and port: who a header such as Authorization is meant for.
std::optional<std::string> origin_of(std::string_view url) {
  auto parts = url_parts(url);
  if (!parts) return std::nullopt;
  const std::string port = parts->port.value_or(parts->scheme == "https" ? "443" : "80");
  return parts->scheme + "://" + text::ascii_lower(parts->host) + ":" + port;
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  return header_in(headers, name);
}

Checked<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr) return Bad("libcurl reports no version");
  if ((info->features & CURL_VERSION_SSL) == 0) return Bad("libcurl was built without TLS");
  if ((info->features & CURL_VERSION_LIBZ) == 0) return Bad("libcurl was built without gzip");
  if (info->version_num < 0x075500) return Bad("libcurl is older than 7.85");
  return std::shared_ptr<Client>(new Client(std::move(options)));
}

Outcome Client::send(const Request& request) const {
  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(Failure{FailureKind::Other, "curl_easy_init failed"});
  auto headers = header_list(request.headers);
  if (!headers) return std::unexpected(Failure{FailureKind::Other, headers.error().text});
  HeaderList active_headers = std::move(*headers);
  auto connect_to = connect_to_list(options_.connect_to);
  if (!connect_to) return std::unexpected(Failure{FailureKind::Other, connect_to.error().text});

  Transfer t;
  t.easy = easy.get();
  t.cap = request.body_cap;
  t.cancel = request.cancel.get();
  t.sink = request.sink;
  if (request.timeout) t.deadline = Clock::now() + *request.timeout;
  char error[CURL_ERROR_SIZE] = {};

  const bool by_hand = static_cast<bool>(request.follow);
  Options o(easy.get());
  set_common(o, options_, request, active_headers.get(), connect_to->get(), error);
  o.set(CURLOPT_FOLLOWLOCATION, by_hand ? 0L : 1L, "follow location")
      .set(CURLOPT_MAXREDIRS, MAX_REDIRECTS, "max redirects")
      .set(CURLOPT_WRITEFUNCTION, on_body, "write function")
      .set(CURLOPT_WRITEDATA, &t, "write data")
      .set(CURLOPT_HEADERFUNCTION, on_header, "header function")
      .set(CURLOPT_HEADERDATA, &t, "header data")
      .set(CURLOPT_XFERINFOFUNCTION, on_progress, "progress function")
      .set(CURLOPT_XFERINFODATA, &t, "progress data")
      .set(CURLOPT_NOPROGRESS, 0L, "progress");
  if (!o.failed().empty()) {
    return std::unexpected(Failure{FailureKind::Other, "libcurl refused the option " + o.failed()});
  }

  std::vector<std::string> chain{request.url};
  t.follow = by_hand ? &request.follow : nullptr;
  t.https_only = is_https(request.url);
  const std::optional<std::string> first_origin = origin_of(request.url);
  std::string method = request.method;
  for (;;) {
    t.chain = chain;
    if (t.deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*t.deadline - Clock::now());
      if (left.count() <= 0) {
        return std::unexpected(Failure{FailureKind::TimedOut, "the time for the request ran out"});
      }
      Options(easy.get()).set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()), "timeout");
    }

    const CURLcode code = curl_easy_perform(easy.get());
    if (code != CURLE_OK) {
      const FailureKind kind = kind_of(code, t, request.url);
      std::string detail = kind == FailureKind::Stopped ? *t.stop : failure_text(code, error);
      return std::unexpected(Failure{kind, std::move(detail)});
    }
    if (!t.started) start_response(t);
    if (t.stop) return std::unexpected(Failure{FailureKind::Stopped, *t.stop});
    if (!t.next) break;

    // A redirect this request follows by hand: the next hop.
    if (chain.size() > static_cast<size_t>(MAX_REDIRECTS)) {
      return std::unexpected(Failure{FailureKind::Redirect, "too many redirects"});
    }
    const long status = status_of(easy.get());
    if ((status == 303 && method != "HEAD") ||
        ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
    }
    chain.push_back(std::move(*t.next));
    t.next_response();
    Options hop(easy.get());
    hop.set(CURLOPT_URL, chain.back().c_str(), "url");
    set_method(hop, method, request.body);
    // Credentials stay with the host they were meant for.
    if (origin_of(chain.back()) != first_origin && header_in(request.headers, "Authorization")) {
      std::vector<Header> kept;
      for (const auto& h : request.headers) {
        if (!text::ascii_iequals(h.first, "Authorization")) kept.push_back(h);
      }
      auto fewer = header_list(kept);
      if (!fewer) return std::unexpected(Failure{FailureKind::Other, fewer.error().text});
      hop.set(CURLOPT_HTTPHEADER, fewer->get(), "headers");
      active_headers = std::move(*fewer);
    }
    if (!hop.failed().empty()) {
      return std::unexpected(
          Failure{FailureKind::Other, "libcurl refused the option " + hop.failed()});
    }
  }
  return Response{.status = static_cast<int>(status_of(easy.get())),
                  .headers = std::move(t.headers),
                  .body = std::move(t.body),
                  .content_length = declared_length(easy.get()),
                  .url = effective_url(easy.get())};
}

std::shared_ptr<Client> app_client() {
  auto client = Client::create({.user_agent = std::string(config::USER_AGENT)});
  if (!client) {
    diag::say("http client: {}", client.error());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return *client;
}

}  // namespace net
