#pragma once
// The assistant switch: in this build it is off, and every switched command
// stops at it with a fixed refusal (a text, or the structured assistant
// error for the two commands that answer with one). The switch an
// application holds is given to its registry by the program's entry (the
// shipped one) or by a test; the switched commands read that one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace shell {

inline constexpr bool ASSISTANT_ON = false;
inline constexpr std::string_view ASSISTANT_OFF = "Quillory can't do that yet.";

// The shipped switch: success, or its refusal.
Result<void> ai_on();
// The switch of this application: success when it is on, else ai_on().
Result<void> ai_on(bool on);

// The assistant's structured error; every member is always written.
struct AiError {
  std::string kind;
  std::optional<int64_t> status;
  std::optional<std::string> code;
  std::optional<std::string> param;
  std::string message;
  std::optional<std::string> request_id;
  friend bool operator==(const AiError&, const AiError&) = default;
};
// {"kind","status","code","param","message","requestId"} in that order.
std::string to_json(const AiError& e);
// The switched-off assistant's error, built afresh on each call.
AiError ai_off_error();

}  // namespace shell
