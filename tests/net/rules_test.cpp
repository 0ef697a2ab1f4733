// The pure rules of the net module: the service address from an override
// and the reason phrases.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/net.h"

namespace {

constexpr std::string_view kDefault = "https://quillory.example";

TEST(ServiceAddress, OverrideRule) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, std::string(kDefault)},
      {"https://staging.example", "https://staging.example"},
      {"  https://staging.example//  ", "https://staging.example"},
      {"\thttps://staging.example/\n", "https://staging.example"},
      {"https://staging.example/api/", "https://staging.example/api"},
      {"http://localhost:8080/", "http://localhost:8080"},
      {"http://127.0.0.1:5173", "http://127.0.0.1:5173"},
      // Unicode white space counts too.
      {"\u00a0https://staging.example\u2003", "https://staging.example"},
      // Only a prefix is checked: any https address passes.
      {"https://x", "https://x"},
      // Not taken: the default, without a word.
      {"http://localhost", std::string(kDefault)},
      {"http://localhost/", std::string(kDefault)},
      {"http://localhost.evil.example:80", std::string(kDefault)},
      {"http://127.0.0.1", std::string(kDefault)},
      // A local prefix whose host is elsewhere: the part before "@" is a
      // user name and password.
      {"http://localhost:1@elsewhere.example", std::string(kDefault)},
      {"http://127.0.0.1:8080@elsewhere.example/api", std::string(kDefault)},
      {"HTTPS://staging.example", std::string(kDefault)},
      {"Https://staging.example", std::string(kDefault)},
      {"http://staging.example", std::string(kDefault)},
      {"ftp://staging.example", std::string(kDefault)},
      {"file:///etc/passwd", std::string(kDefault)},
      {"", std::string(kDefault)},
      // Every trailing "/" goes first, so a bare scheme is left as "https:".
      {"https://", std::string(kDefault)},
      {"   ", std::string(kDefault)},
      {"https://staging.example\xff", std::string(kDefault)},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? *c.value : "(unset)");
    EXPECT_EQ(net::service_address(c.value, kDefault), c.expected);
  }
}

TEST(ReasonPhrase, KnownAndUnknown) {
  EXPECT_EQ(net::reason_phrase(503), "503 Service Unavailable");
  EXPECT_EQ(net::reason_phrase(200), "200 OK");
  EXPECT_EQ(net::reason_phrase(404), "404 Not Found");
  EXPECT_EQ(net::reason_phrase(418), "418 I'm a teapot");
  EXPECT_EQ(net::reason_phrase(429), "429 Too Many Requests");
  EXPECT_EQ(net::reason_phrase(599), "599");
  EXPECT_EQ(net::reason_phrase(299), "299");
  EXPECT_EQ(net::reason_phrase(0), "0");
}

}  // namespace
