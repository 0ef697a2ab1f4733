#pragma once
// The HTTP client the tests talk to the fakes with.
#include <memory>
#include <stdexcept>

#include "net/net.h"

namespace testing_support {

inline std::shared_ptr<net::Client> test_client() {
  auto c = net::Client::create({.user_agent = "Quillory-Test/1"});
  if (!c) throw std::runtime_error(c.error().text);
  return *c;
}

}  // namespace testing_support
