/*
 * Turns what a provider or the network reports about a failure into one AiError record. For an
 * error answer, http_error parses the body, read_error picks out the fields it knows, and kind_of
 * weighs them against the message and the status. A body that is empty or not JSON still gives a
 * record, built from the status alone. The functions share no state, so each call stands by
 * itself.
 */
#include "ai/errors.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "common/diag.h"
#include "text/text.h"

namespace ai {

namespace {

// Compared exactly, case included, and before any other sign. The array size must equal the number
// of rows: a spare row would map an empty code to an empty kind.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kCodes = {{
    {"not_configured", kind::SIGNIN},
    {"insufficient_quota", kind::BILLING},
    {"subscription_sharing_invalid_user", kind::SIGNIN},
    {"subscription_sharing_user_unavailable", kind::UNAVAILABLE},
    {"subscription_sharing_usage_unavailable", kind::UNAVAILABLE},
    {"subscription_sharing_user_not_eligible", kind::NOT_ELIGIBLE},
    {"subscription_sharing_usage_limit_exceeded", kind::LIMIT},
    {"subscription_sharing_unsupported_capability", kind::INVALID},
}};

// The last resort, when neither the code, the type nor the message decided. A status without a
// case, such as 501, is OTHER.
std::string_view by_status(Provider p, int status) {
  switch (status) {
    case 400:
    case 404:
    case 413:
    case 422:
      return kind::INVALID;
    case 401:
      return kind::SIGNIN;
    case 402:
      return kind::BILLING;
    case 403:
      // The code-name service answers 403 for its own reasons; a provider's
      // 403 is a key it refuses.
      return p == Provider::Chatgpt ? kind::OTHER : kind::SIGNIN;
    case 429:
      return kind::LIMIT;
    case 500:
    case 502:
    case 503:
    case 504:
    case 529:
      return kind::UNAVAILABLE;
    default:
      return kind::OTHER;
  }
}

// What the error answer said, each part none when it did not say it.
struct Said {
  // May come from a number: a code of 429 is held as "429", which matches no row of kCodes, so the
  // later signs decide.
  std::optional<std::string> code;
  std::optional<std::string> type;
  std::optional<std::string> param;
  std::optional<std::string> message;
};

// Takes null for a body that did not parse. Anything but an object with an "error" object inside
// gives a record of nones.
Said read_error(const json::Value* value) {
  if (value == nullptr || !value->is_object()) return {};
  const json::Value* error = value->find("error");
  if (error == nullptr || !error->is_object()) return {};
  Said said;
  said.code = as_text(error->find("code"));
  // "status" is read only when there is no "type" member at all; a "type" that is present but not
  // text or an integer gives none.
  said.type = error->find("type") != nullptr ? as_text(error->find("type"))
                                             : as_text(error->find("status"));
  said.param = as_text(error->find("param"));
  said.message = as_text(error->find("message"));
  return said;
}

// The more specific sign wins: a 429 with the code insufficient_quota is BILLING, not LIMIT, and a
// 400 saying "API key not valid" is SIGNIN, not INVALID.
std::string_view kind_of(Provider p, int status, const Said& said, std::string_view message) {
  if (said.code) {
    for (const auto& [code, k] : kCodes) {
      if (*said.code == code) return k;
    }
  }
  // The message is lowered once, so the phrases searched for below must be written in lower case.
  const std::string lower = text::to_lower(message);
  auto says = [&](std::string_view words) { return lower.find(words) != std::string::npos; };
  if (said.type == "billing_error") return kind::BILLING;
  if (says("credit balance") || says("insufficient credits")) return kind::BILLING;
  if (said.type == "UNAUTHENTICATED" || said.type == "authentication_error") return kind::SIGNIN;
  if (says("api key not valid")) return kind::SIGNIN;
  if (said.type == "FAILED_PRECONDITION" || says("location is not supported")) {
    return kind::NOT_ELIGIBLE;
  }
  return by_status(p, status);
}

}  // namespace

AiError error(std::string_view kind, std::string message) {
  return {.kind = std::string(kind),
          .status = std::nullopt,
          .code = std::nullopt,
          .param = std::nullopt,
          .message = std::move(message),
          .request_id = std::nullopt};
}

AiError offline(Provider p, std::string_view transport_error) {
  diag::say("request: {}", transport_error);
  return error(kind::NETWORK,
               fmt::format("Can't reach {}. Check your internet connection.", name(p)));
}

std::optional<std::string> request_id(std::span<const net::Header> headers) {
  // The names form the outer loop, so x-request-id wins wherever the two headers stand in the
  // answer.
  for (std::string_view wanted : {"x-request-id", "request-id"}) {
    for (const auto& [header, value] : headers) {
      if (!text::ascii_iequals(header, wanted)) continue;
      if (!header_safe(value)) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

std::string without_secret(std::string_view text, std::string_view secret) {
  // An empty secret is found at position 0 without using up any text, so the loop below would
  // never end.
  if (secret.empty()) return std::string(text);
  std::string out;
  // The view shrinks past each copy, so the inserted "[key]" is not searched again. With the
  // secret "abc", "bad abc, abc" becomes "bad [key], [key]".
  for (size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret)) {
    out += text.substr(0, at);
    out += "[key]";
    text.remove_prefix(at + secret.size());
  }
  out += text;
  return out;
}

std::optional<std::string> as_text(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (auto s = v->as_string()) return std::string(*s);
  if (auto i = v->as_int()) return std::to_string(*i);
  return std::nullopt;
}

AiError http_error(Provider p, int status, std::optional<std::string> request_id,
                   std::string_view body) {
  const auto parsed = json::parse(body);
  const json::Value* value = parsed ? &*parsed : nullptr;
  // For an error wrapped in a list only the first element is read. `value` points into `parsed`,
  // which must live as long as it is used.
  if (value != nullptr && value->is_array() && value->size() > 0) value = &(*value)[0];

  const Said said = read_error(value);
  std::string message;
  // A message that is present but empty is kept as it is; "detail" and then the "HTTP 503" form
  // stand in only for a missing one.
  if (said.message) {
    message = *said.message;
  } else if (auto detail = value != nullptr && value->is_object() ? as_text(value->find("detail"))
                                                                  : std::nullopt) {
    message = *detail;
  } else {
    message = fmt::format("HTTP {}", status);
  }
  const std::string_view k = kind_of(p, status, said, message);
  return {.kind = std::string(k),
          .status = status,
          .code = said.code ? said.code : said.type,
          .param = said.param,
          .message = std::move(message),
          .request_id = std::move(request_id)};
}

}  // namespace ai
