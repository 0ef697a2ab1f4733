#pragma once
// What an update endpoint answers: the release description, the templates
// of the endpoint addresses, the override of the endpoints from the
// environment, and which release counts as newer than this program.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace updates {

// The platform words the endpoint templates and release descriptions use.
inline constexpr std::string_view TARGET = "linux";
inline constexpr std::string_view ARCH =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "i686";
#elif defined(__arm__)
    "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#else
#error "no update bundles are published for this processor"
#endif

// "linux-x86_64": the key of this build in a description's "platforms".
std::string platform_key();

// A release an endpoint offers.
struct Release {
  std::string version;    // Semantic Versioning, without "v"
  std::string url;        // the bundle, https
  std::string signature;  // a minisign signature file as Base64
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  friend bool operator==(const Release&, const Release&) = default;
};

// One JSON object, either
//   {"version", "url", "signature", "notes"?, "pub_date"?}
// or, the same for every platform's bundle,
//   {"version", "notes"?, "pub_date"?, "platforms": {"linux-x86_64": {"url", "signature"}}}.
// When "platforms" is there, only this build's entry counts. Other members
// are skipped. The version must be Semantic Versioning, the address https.
Checked<Release> parse_description(std::string_view body);

// The template with {{target}}, {{arch}} and {{current_version}} filled in,
// as text.
std::string fill(std::string_view templ, std::string_view current_version);

// The endpoints a check asks, in order: `configured`, unless `override`
// (the environment's value) holds an address to use instead. It is taken,
// trimmed, when it begins with "https://", "http://localhost:" or
// "http://127.0.0.1:" and parses as an absolute address; anything else is
// ignored. Whether an endpoint may be asked is a separate rule.
std::vector<std::string> endpoints(const std::vector<std::string>& configured,
                                   const std::optional<std::string>& override_value);

// Whether `offered` is a release newer than `current`; an error when
// either is no Semantic Versioning version.
Checked<bool> is_newer(std::string_view offered, std::string_view current);

}  // namespace updates
