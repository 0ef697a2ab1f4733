#pragma once
// The addresses the sign-ins open in the browser, read and followed the way
// the sign-ins' tests need.
#include <string>
#include <string_view>

#include "fakes/raw.h"
#include "handoff/handoff.h"

namespace testing_support {

// The value of one parameter of an address's query; empty when it has none.
inline std::string query_param(const std::string& url, const std::string& name) {
  auto q = handoff::callback_query(url.substr(url.find('/', 8)));
  if (!q || !q->contains(name)) return {};
  return q->at(name);
}

// Visits `url` again, as a user who retries the browser tab: asks the fake
// service on `service_port` for the page from `page` on and follows its
// redirect to the program's listener.
inline void visit_again(const std::string& url, int service_port, std::string_view page) {
  auto got = fakes::raw_get(service_port, url.substr(url.find(page)));
  const std::string to = got ? fakes::header_of(*got, "Location").value_or("") : "";
  fakes::raw_get(std::stoi(query_param(url, "port")), to.substr(to.find("/auth/")));
}

}  // namespace testing_support
