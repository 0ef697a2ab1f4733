#include <curl/curl.h>

#include <memory>
#include <string>

#include "net/net.h"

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

}  // namespace

Checked<std::string> url_query(std::string_view url) {
  Url handle(curl_url());
  if (!handle) return Bad("out of memory");
  // libcurl reads a C string: an address with a NUL in it is no address.
  if (url.find('\0') != std::string_view::npos) return Bad("the address holds a NUL byte");
  const std::string owned(url);
  if (auto rc = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), 0); rc != CURLUE_OK) {
    return Bad(curl_url_strerror(rc));
  }
  char* raw = nullptr;
  const CURLUcode rc = curl_url_get(handle.get(), CURLUPART_QUERY, &raw, 0);
  CurlText query(raw);
  if (rc == CURLUE_NO_QUERY) return std::string();
  if (rc != CURLUE_OK) return Bad(curl_url_strerror(rc));
  return std::string(query.get());
}

}  // namespace net
