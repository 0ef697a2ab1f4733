#include <curl/curl.h>

#include <memory>
#include <string>

#include "net/net.h"
#include "text/text.h"

namespace net {

namespace {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

struct TextFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, TextFree>;

// Sets an address on the handle: the whole of it, or, on a handle that
// holds one already, a reference resolved against that.
Checked<void> set(const Url& handle, std::string_view url) {
  // libcurl reads a C string: an address with a NUL in it is no address.
  if (url.find('\0') != std::string_view::npos) return Bad("the address holds a NUL byte");
  const std::string owned(url);
  if (auto rc = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), 0); rc != CURLUE_OK) {
    return Bad(curl_url_strerror(rc));
  }
  return {};
}

// A parsed absolute address.
Checked<Url> parse(std::string_view url) {
  Url handle(curl_url());
  if (!handle) return Bad("out of memory");
  TRY(set(handle, url));
  return handle;
}

// One part of a parsed address; none when the address does not have it.
Checked<std::optional<std::string>> part(const Url& url, CURLUPart which, CURLUcode absent) {
  char* raw = nullptr;
  const CURLUcode rc = curl_url_get(url.get(), which, &raw, 0);
  CurlText owned(raw);
  if (rc == absent) return std::optional<std::string>();
  if (rc != CURLUE_OK) return Bad(curl_url_strerror(rc));
  return std::optional<std::string>(owned.get());
}

}  // namespace

Checked<std::string> url_query(std::string_view url) {
  const Url handle = TRY(parse(url));
  auto query = TRY(part(handle, CURLUPART_QUERY, CURLUE_NO_QUERY));
  return query.value_or(std::string());
}

Checked<UrlParts> url_parts(std::string_view url) {
  const Url handle = TRY(parse(url));
  UrlParts parts;
  parts.scheme = TRY(part(handle, CURLUPART_SCHEME, CURLUE_NO_SCHEME)).value_or("");
  parts.user = TRY(part(handle, CURLUPART_USER, CURLUE_NO_USER));
  parts.password = TRY(part(handle, CURLUPART_PASSWORD, CURLUE_NO_PASSWORD));
  parts.host = TRY(part(handle, CURLUPART_HOST, CURLUE_NO_HOST)).value_or("");
  parts.port = TRY(part(handle, CURLUPART_PORT, CURLUE_NO_PORT));
  parts.scheme = text::ascii_lower(parts.scheme);
  return parts;
}

Checked<std::string> resolve_url(std::string_view base, std::string_view location) {
  const Url handle = TRY(parse(base));
  // A relative reference resolves against the base; an absolute one
  // replaces it.
  TRY(set(handle, location));
  char* raw = nullptr;
  const CURLUcode rc = curl_url_get(handle.get(), CURLUPART_URL, &raw, 0);
  CurlText whole(raw);
  if (rc != CURLUE_OK) return Bad(curl_url_strerror(rc));
  return std::string(whole.get());
}

}  // namespace net
