#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/diag.h"
#include "config/config.h"
#include "net/net.h"
#include "text/text.h"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// What one transfer collects, and why it stopped early.
struct Transfer {
  size_t cap = DEFAULT_BODY_CAP;
  std::string body;
  std::vector<Header> headers;
  const CancelToken* cancel = nullptr;
  std::optional<Clock::time_point> deadline;
  bool too_large = false;
  bool cancelled = false;
  bool timed_out = false;
};

size_t on_body(char* data, size_t, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (n > t->cap - t->body.size()) {
    t->too_large = true;
    return 0;  // anything but n stops the transfer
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
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  auto strip = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
      s.remove_suffix(1);
    }
    return s;
  };
  t->headers.emplace_back(std::string(line.substr(0, colon)),
                          std::string(strip(line.substr(colon + 1))));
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

bool is_https(std::string_view url) {
  return url.size() >= 8 && text::ascii_iequals(url.substr(0, 8), "https://");
}

bool is_http(std::string_view url) {
  return url.size() >= 7 && text::ascii_iequals(url.substr(0, 7), "http://");
}

bool has_header(const Request& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (text::ascii_iequals(n, name)) return true;
  }
  return false;
}

Checked<HeaderList> header_list(const Request& r) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  };
  bool ok = true;
  for (const auto& [name, value] : r.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    ok = ok && add(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl's own defaults a caller did not ask for: a form content type on
  // every POST, and a one-second wait for "100 Continue" on large bodies.
  if (!has_header(r, "Content-Type")) ok = ok && add("Content-Type:");
  if (!has_header(r, "Expect")) ok = ok && add("Expect:");
  HeaderList owned(list);
  if (!ok) return Bad("out of memory for the headers");
  return owned;
}

FailureKind kind_of(CURLcode code, const Transfer& t, std::string_view url) {
  switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
      if (t.cancelled) return FailureKind::Cancelled;
      if (t.timed_out) return FailureKind::TimedOut;
      return FailureKind::Other;
    case CURLE_WRITE_ERROR:
      return t.too_large ? FailureKind::TooLarge : FailureKind::Other;
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::TimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return FailureKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return FailureKind::Tls;
    case CURLE_TOO_MANY_REDIRECTS:
      return FailureKind::Redirect;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The request itself was http or https: the scheme refused was the
      // one a redirect led to.
      return is_http(url) || is_https(url) ? FailureKind::Redirect : FailureKind::Other;
    default:
      return FailureKind::Other;
  }
}

// Sets every option; the first one libcurl refuses names itself.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <class V>
  Options& set(CURLoption option, V value, std::string_view name) {
    if (failed_.empty() && curl_easy_setopt(easy_, option, value) != CURLE_OK) {
      failed_ = std::string(name);
    }
    return *this;
  }
  const std::string& failed() const { return failed_; }

 private:
  CURL* easy_;
  std::string failed_;
};

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (text::ascii_iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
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
  auto headers = header_list(request);
  if (!headers) return std::unexpected(Failure{FailureKind::Other, headers.error().text});

  Transfer t;
  t.cap = request.body_cap;
  t.cancel = request.cancel.get();
  if (request.timeout) t.deadline = Clock::now() + *request.timeout;
  char error[CURL_ERROR_SIZE] = {};

  // A redirect may keep or raise the scheme, never drop it to plain http.
  const char* redirect_schemes = is_https(request.url) ? "https" : "http,https";
  Options o(easy.get());
  o.set(CURLOPT_URL, request.url.c_str(), "url")
      .set(CURLOPT_ERRORBUFFER, error, "error buffer")
      .set(CURLOPT_NOSIGNAL, 1L, "no signal")
      .set(CURLOPT_PROTOCOLS_STR, "http,https", "protocols")
      .set(CURLOPT_REDIR_PROTOCOLS_STR, redirect_schemes, "redirect protocols")
      .set(CURLOPT_FOLLOWLOCATION, 1L, "follow location")
      .set(CURLOPT_MAXREDIRS, MAX_REDIRECTS, "max redirects")
      .set(CURLOPT_ACCEPT_ENCODING, "", "accept encoding")
      .set(CURLOPT_USERAGENT, options_.user_agent.c_str(), "user agent")
      .set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()),
           "connect timeout")
      .set(CURLOPT_HTTPHEADER, headers->get(), "headers")
      .set(CURLOPT_WRITEFUNCTION, on_body, "write function")
      .set(CURLOPT_WRITEDATA, &t, "write data")
      .set(CURLOPT_HEADERFUNCTION, on_header, "header function")
      .set(CURLOPT_HEADERDATA, &t, "header data")
      .set(CURLOPT_XFERINFOFUNCTION, on_progress, "progress function")
      .set(CURLOPT_XFERINFODATA, &t, "progress data")
      .set(CURLOPT_NOPROGRESS, 0L, "progress");
  if (options_.ca_file) o.set(CURLOPT_CAINFO, options_.ca_file->c_str(), "ca file");
  if (request.timeout) {
    o.set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, request.timeout->count())),
          "timeout");
  }
  if (request.method == "GET") {
    o.set(CURLOPT_HTTPGET, 1L, "get");
  } else if (request.method == "HEAD") {
    o.set(CURLOPT_NOBODY, 1L, "head");
  } else {
    if (request.method == "POST") {
      o.set(CURLOPT_POST, 1L, "post");
    } else {
      o.set(CURLOPT_CUSTOMREQUEST, request.method.c_str(), "method");
    }
    if (request.method == "POST" || !request.body.empty()) {
      o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()), "body size")
          .set(CURLOPT_POSTFIELDS, request.body.data(), "body");
    }
  }
  if (!o.failed().empty()) {
    return std::unexpected(Failure{FailureKind::Other, "libcurl refused the option " + o.failed()});
  }

  const CURLcode code = curl_easy_perform(easy.get());
  if (code != CURLE_OK) {
    std::string detail = error[0] != '\0' ? std::string(error) : curl_easy_strerror(code);
    while (!detail.empty() && detail.back() == '\n') detail.pop_back();
    return std::unexpected(Failure{kind_of(code, t, request.url), std::move(detail)});
  }
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  return Response{.status = static_cast<int>(status),
                  .headers = std::move(t.headers),
                  .body = std::move(t.body)};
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
