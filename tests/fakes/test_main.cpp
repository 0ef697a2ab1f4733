// The main of the suites that send HTTP: libcurl's global set-up comes
// first, as in the program, and neither loopback addresses nor the
// production host names under ".example" (which tests reach through a
// connect-to map) go to a proxy the machine may name in its environment.
#include <curl/curl.h>
#include <gmock/gmock.h>

#include <cstdlib>

int main(int argc, char** argv) {
  ::setenv("NO_PROXY", "127.0.0.1,localhost,example", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost,example", 1);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  testing::InitGoogleMock(&argc, argv);
  const int status = RUN_ALL_TESTS();
  curl_global_cleanup();
  return status;
}
