/*
 * Turns an update description into a checked Release, and prepares the endpoint addresses it is
 * asked from. Parsing goes from the JSON text to the version and notes, then to the address and
 * signature, found either at the top level or under this platform's key; the first problem ends it
 * with a reason. The other functions choose the endpoints, fill in their placeholders and decide
 * whether an offered version is newer than the running one.
 */
#include "updates/release.h"

#include <fmt/format.h>

#include "json/json.h"
#include "net/net.h"
#include "text/text.h"
#include "updates/semver.h"

namespace updates {

namespace {

// A member that must be a text.
Checked<std::string> text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr) return Bad(fmt::format("the description has no {}", key));
  auto s = v->as_string();
  if (!s) return Bad(fmt::format("the description's {} is not a text", key));
  return std::string(*s);
}

// A member that may be missing or null, else a text.
Checked<std::optional<std::string>> optional_text(const json::Value& object, std::string_view key) {
  // Missing and null both give an empty optional, but a value of another type is still an error.
  const json::Value* v = object.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  auto s = v->as_string();
  if (!s) return Bad(fmt::format("the description's {} is not a text", key));
  return std::optional<std::string>(std::string(*s));
}

// Only whether the query can be taken from the address matters here; the query itself is dropped.
bool parses(std::string_view url) {
  return net::url_query(url).has_value();
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again and the loop ends. `from` must not be empty.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

std::string platform_key() {
  return fmt::format("{}-{}", TARGET, ARCH);
}

Checked<Release> parse_description(std::string_view body) {
  // With a key given twice, which value counts would depend on the reader, so such a description
  // is refused.
  auto parsed = json::parse(body, {.reject_duplicate_keys = true});
  if (!parsed) return Bad("the description is not JSON: " + parsed.error().text);
  const json::Value& root = *parsed;
  if (!root.is_object()) return Bad("the description is not an object");

  Release r;
  r.version = TRY(text_member(root, "version"));
  if (auto v = parse_version(r.version); !v) {
    return Bad("the description's version is not valid: " + v.error().text);
  }
  r.notes = TRY(optional_text(root, "notes"));
  r.pub_date = TRY(optional_text(root, "pub_date"));

  // Without a platforms member, the address and signature are read from the root. With one, only
  // this platform's entry counts, and an address at the root is ignored.
  const json::Value* bundle = &root;
  if (const json::Value* platforms = root.find("platforms")) {
    if (!platforms->is_object()) return Bad("the description's platforms is not an object");
    bundle = platforms->find(platform_key());
    if (bundle == nullptr) return Bad(fmt::format("the description has no {}", platform_key()));
    if (!bundle->is_object())
      return Bad(fmt::format("the description's {} is not an object", platform_key()));
  }
  r.url = TRY(text_member(*bundle, "url"));
  r.signature = TRY(text_member(*bundle, "signature"));
  // Only https carries releases: anyone on the way could change the rest.
  if (!net::is_https(r.url)) return Bad("the bundle's address is not https");
  if (!parses(r.url)) return Bad("the bundle's address is not valid");
  return r;
}

// Replaces every occurrence of the three placeholders; any other text in braces stays as it is.
std::string fill(std::string_view templ, std::string_view current_version) {
  std::string out(templ);
  replace_all(out, "{{target}}", TARGET);
  replace_all(out, "{{arch}}", ARCH);
  replace_all(out, "{{current_version}}", current_version);
  return out;
}

// A usable override takes the place of the whole configured list. One that is not UTF-8 or not an
// acceptable address is ignored without a message.
std::vector<std::string> endpoints(const std::vector<std::string>& configured,
                                   const std::optional<std::string>& override_value) {
  if (!override_value || !text::is_valid_utf8(*override_value)) return configured;
  const std::string_view v = text::trim(*override_value);
  if (!net::https_or_local(v) || !parses(v)) return configured;
  return {std::string(v)};
}

// Equal versions have precedence 0 and give false. A version that does not parse is an error, not
// false, so ask reports it as a failure of the endpoint.
Checked<bool> is_newer(std::string_view offered, std::string_view current) {
  const Version a = TRY(parse_version(offered));
  auto b = parse_version(current);
  if (!b) return Bad("this program's version is not valid: " + b.error().text);
  return precedence(a, *b) > 0;
}

}  // namespace updates
