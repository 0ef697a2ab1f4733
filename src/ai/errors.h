#pragma once
// The assistant's failures as the page receives them: one structured record
// (the shell's AiError) with a kind from a fixed list and what the provider
// said about the failure.
#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ai/provider.h"
#include "json/json.h"
#include "net/net.h"
#include "shell/assistant.h"

namespace ai {

using shell::AiError;

// A result of the assistant's own operations.
template <class T>
using Outcome = std::expected<T, AiError>;

namespace kind {
inline constexpr std::string_view SIGNIN = "signin";
inline constexpr std::string_view BILLING = "billing";
inline constexpr std::string_view NOT_ELIGIBLE = "noteligible";
inline constexpr std::string_view LIMIT = "limit";
inline constexpr std::string_view INVALID = "invalid";
inline constexpr std::string_view UNAVAILABLE = "unavailable";
inline constexpr std::string_view NETWORK = "network";
inline constexpr std::string_view CANCELLED = "cancelled";
inline constexpr std::string_view OTHER = "other";
// Every kind the assistant's records carry; the page tells them apart.
inline constexpr std::array<std::string_view, 9> ALL = {
    SIGNIN, BILLING, NOT_ELIGIBLE, LIMIT, INVALID, UNAVAILABLE, NETWORK, CANCELLED, OTHER};
}  // namespace kind

// A record with only a kind and a message.
AiError error(std::string_view kind, std::string message);
inline std::unexpected<AiError> fail(std::string_view kind, std::string message) {
  return std::unexpected(error(kind, std::move(message)));
}

// The provider could not be reached: "request: {transport error}" on the
// diagnostic line, and the network record naming the provider.
AiError offline(Provider p, std::string_view transport_error);

// The answer's request id: "x-request-id" when the answer has it, else
// "request-id"; none when the header that decides holds anything but tab
// and visible ASCII.
std::optional<std::string> request_id(std::span<const net::Header> headers);

// `text` with every copy of `secret` in it replaced by "[key]": a provider
// may echo the credential in its message, and no log line may hold it.
std::string without_secret(std::string_view text, std::string_view secret);

// A JSON text as it is, an integer as its digits; none for anything else.
std::optional<std::string> as_text(const json::Value* v);

// A provider's error answer as a record, by the fixed order of precedence:
// its error code, its error type, words of its message, then its status.
// `body` is the whole body as UTF-8, possibly empty.
AiError http_error(Provider p, int status, std::optional<std::string> request_id,
                   std::string_view body);

}  // namespace ai
