#pragma once
// What the whole-answer client and the streamed answers share of libcurl:
// the owners of its handles, the header and connect-to lists, the options
// every transfer of a client sets, and the reading of its failure codes.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "net/net.h"

namespace net::detail {

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

bool is_http(std::string_view url);

long status_of(CURL* easy);
std::optional<uint64_t> declared_length(CURL* easy);
std::string effective_url(CURL* easy);
std::optional<std::string_view> header_in(const std::vector<Header>& headers,
                                          std::string_view name);
// One header line as libcurl hands it over ("Name: value" and its line
// end), the value without the blanks around it; none for a line that holds
// no header (a status line, the empty line after the head).
std::optional<Header> header_line(std::string_view line);

// The request's headers as libcurl takes them, with libcurl's own defaults
// a caller did not ask for switched off. A name or value holding a carriage
// return, a line feed or a NUL would end its line early or cut it short:
// such a request is refused, with a line on standard error, and nothing
// goes out.
Checked<HeaderList> header_list(const std::vector<Header>& headers);
Checked<HeaderList> connect_to_list(const std::vector<ConnectTo>& map);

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

void set_method(Options& o, const std::string& method, const std::string& body);

// What every transfer of a client sets: the address, the error buffer, the
// schemes, the user agent, the connect time-out, the headers, the trust
// store and the connect-to map. The lists and the buffer must outlive the
// transfer.
void set_common(Options& o, const ClientOptions& client, const Request& request,
                curl_slist* headers, curl_slist* connect_to, char* error);

// Why a transfer failed, for the codes that say it by themselves: a
// connection, TLS or redirect problem, a time-out, or anything else.
FailureKind transport_kind(CURLcode code, std::string_view url);

// libcurl's text of a failure: its error buffer when it wrote one, else the
// code's own text, without a trailing line end.
std::string failure_text(CURLcode code, const char* error);

}  // namespace net::detail
