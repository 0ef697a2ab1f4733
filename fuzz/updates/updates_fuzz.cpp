// Arbitrary bytes as what the update endpoints and the configuration hand
// the program: a release description, minisign key and signature files (as
// text and as Base64), a version and an endpoint override. Nothing crashes,
// an accepted description names an https bundle and a valid version, a kept
// name never leaves its folder, and no signature verifies against a key
// made for no one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/net.h"
#include "text/text.h"
#include "updates/minisign.h"
#include "updates/release.h"
#include "updates/semver.h"
#include "updates/updates.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A public-key file ("untrusted comment: k", then "Ed", a key id and a key
// of 0x01 bytes) as Base64: a key whose secret nobody holds.
constexpr std::string_view kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IGsKUldRQkFRRUJBUUVCQVFFQkFRRUJBUUVCQVFFQkFRRUJBUUVCQVFFQkFRRUJBUUVCQV"
    "FFQkFRRUIK";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto release = updates::parse_description(bytes)) {
    check(net::is_https(release->url));
    check(updates::parse_version(release->version).has_value());
    if (auto path = updates::kept("/data/update", release->version)) {
      check(path->parent_path() == "/data/update");
      check(path->filename().string().starts_with("Quillory-"));
    }
  }

  if (auto version = updates::parse_version(bytes)) {
    check(updates::precedence(*version, *version) == 0);
  }

  (void)updates::minisign::parse_public_key(bytes);
  (void)updates::minisign::decode_public_key(bytes);
  if (auto signature = updates::minisign::parse_signature(bytes)) {
    check(signature->signature.size() == 64 && signature->global_signature.size() == 64);
    check(text::is_valid_utf8(signature->trusted_comment) || !text::is_valid_utf8(bytes));
  }
  (void)updates::minisign::decode_signature(bytes);
  check(!updates::minisign::verify(kKey, bytes, "bundle").has_value());

  const auto list = updates::endpoints({"https://a.example/x"}, std::string(bytes));
  check(list.size() == 1);
  check(list[0] == "https://a.example/x" || list[0].starts_with("https://") ||
        list[0].starts_with("http://localhost:") || list[0].starts_with("http://127.0.0.1:"));
  return 0;
}
