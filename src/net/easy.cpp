/*
 * Turns a request and its client's settings into options on a libcurl handle, and turns what
 * libcurl reports back into the program's own types. The lists are built first, since building
 * them can refuse a request; set_common then puts them on the handle and leaves the verb and body
 * to set_method, which client.cpp calls again for a redirect hop on the same handle. After or
 * during a transfer, the small readers copy facts out of the handle, and the failure functions
 * sort and word its error code. Nothing here performs a transfer or keeps state between calls.
 */
#include "net/easy.h"

#include <fmt/format.h>

#include "common/diag.h"
#include "text/text.h"

namespace net::detail {

bool is_http(std::string_view url) {
  return url.size() >= 7 && text::ascii_iequals(url.substr(0, 7), "http://");
}

// Stays 0 when no response has arrived yet. After redirects it is the latest response's code.
long status_of(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// libcurl reports -1 for an undeclared length, so a declared length of 0 stays distinct from none.
std::optional<uint64_t> declared_length(CURL* easy) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(length);
}

// The text belongs to the handle, so it is copied before another transfer or the cleanup can
// replace or free it.
std::string effective_url(CURL* easy) {
  char* url = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
  return url != nullptr ? std::string(url) : std::string();
}

// The first of several equal names wins. The view points into the vector's own string and dies
// when the vector is changed or cleared.
std::optional<std::string_view> header_in(const std::vector<Header>& headers,
                                          std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (text::ascii_iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::optional<Header> header_line(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                            value.back() == '\n')) {
    value.remove_suffix(1);
  }
  return Header(std::string(line.substr(0, colon)), std::string(value));
}

Checked<HeaderList> header_list(const std::vector<Header>& headers) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    // A failed append returns null and leaves the old list intact, so `list` is replaced only on
    // success and can still be freed.
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  };
  // Every header is checked before the first append, so the early return has no list to free.
  for (const auto& [name, value] : headers) {
    for (std::string_view part : {std::string_view(name), std::string_view(value)}) {
      // The explicit length 3 keeps the NUL in the searched set; a plain literal would end before
      // it.
      if (part.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        // The name is the program's own; the value may be a secret.
        diag::say("http request: the {} header holds a line break or NUL; not sent",
                  text::quoted(name));
        return Bad(fmt::format("the {} header holds a line break or NUL", text::quoted(name)));
      }
    }
  }
  bool ok = true;
  for (const auto& [name, value] : headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    ok = ok && add(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl's own defaults a caller did not ask for: a form content type on
  // every POST, and a one-second wait for "100 Continue" on large bodies.
  if (!header_in(headers, "Content-Type")) ok = ok && add("Content-Type:");
  // Nothing after the colon tells libcurl to leave its own header out, which is why an empty value
  // above needs the semicolon form.
  if (!header_in(headers, "Expect")) ok = ok && add("Expect:");
  // Ownership is taken before `ok` is tested, so a half-built list is freed on the failure path.
  HeaderList owned(list);
  if (!ok) return Bad("out of memory for the headers");
  return owned;
}

Checked<HeaderList> connect_to_list(const std::vector<ConnectTo>& map) {
  curl_slist* list = nullptr;
  bool ok = true;
  for (const auto& c : map) {
    const std::string line = fmt::format("{}:{}:{}:{}", c.host, c.port, c.to_host, c.to_port);
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) {
      ok = false;
      break;
    }
    list = grown;
  }
  HeaderList owned(list);
  if (!ok) return Bad("out of memory for the connect-to map");
  return owned;
}

// libcurl keeps only a pointer to the body, so `body` must stay alive and unchanged until the
// transfer ends; the method's text is copied.
void set_method(Options& o, const std::string& method, const std::string& body) {
  if (method == "GET" || method == "HEAD") {
    // A hop after a POST's 303 is a plain GET again.
    o.set(CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr), "method");
    if (method == "GET") {
      o.set(CURLOPT_HTTPGET, 1L, "get");
    } else {
      o.set(CURLOPT_NOBODY, 1L, "head");
    }
    return;
  }
  if (method == "POST") {
    o.set(CURLOPT_POST, 1L, "post");
  } else {
    o.set(CURLOPT_CUSTOMREQUEST, method.c_str(), "method");
  }
  // A POST sets its size even when empty, or libcurl would ask a read callback for the data. The
  // explicit size also lets a body contain NUL bytes. For another verb with a body, such as PUT,
  // these fields make libcurl send it as a POST does, under the custom name.
  if (method == "POST" || !body.empty()) {
    o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()), "body size")
        .set(CURLOPT_POSTFIELDS, body.data(), "body");
  }
}

void set_common(Options& o, const ClientOptions& client, const Request& request,
                curl_slist* headers, curl_slist* connect_to, char* error) {
  // A redirect may keep or raise the scheme, never drop it to plain http.
  const char* redirect_schemes = is_https(request.url) ? "https" : "http,https";
  // Without "no signal", libcurl may use process-wide signals for time-outs, which does not suit
  // requests running on several threads.
  o.set(CURLOPT_URL, request.url.c_str(), "url")
      .set(CURLOPT_ERRORBUFFER, error, "error buffer")
      .set(CURLOPT_NOSIGNAL, 1L, "no signal")
      .set(CURLOPT_PROTOCOLS_STR, "http,https", "protocols")
      .set(CURLOPT_REDIR_PROTOCOLS_STR, redirect_schemes, "redirect protocols")
      .set(CURLOPT_USERAGENT, client.user_agent.c_str(), "user agent")
      .set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count()),
           "connect timeout")
      .set(CURLOPT_HTTPHEADER, headers, "headers");
  if (request.encoding == Encoding::Gzip) o.set(CURLOPT_ACCEPT_ENCODING, "", "accept encoding");
  if (client.ca_file) o.set(CURLOPT_CAINFO, client.ca_file->c_str(), "ca file");
  if (connect_to != nullptr) o.set(CURLOPT_CONNECT_TO, connect_to, "connect to");
  set_method(o, request.method, request.body);
}

// `url` is the address first asked for, not the redirect's target. A connect time-out shares its
// code with other time-outs, so it counts as TimedOut and not Connect.
FailureKind transport_kind(CURLcode code, std::string_view url) {
  switch (code) {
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

std::string failure_text(CURLcode code, const char* error) {
  std::string detail = error[0] != '\0' ? std::string(error) : curl_easy_strerror(code);
  while (!detail.empty() && detail.back() == '\n') detail.pop_back();
  return detail;
}

}  // namespace net::detail
