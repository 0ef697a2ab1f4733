#pragma once
// What the application says when the desktop reports a failure: the desktop
// gives a code, and this one table puts it in the application's words.
#include <expected>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/desktop.h"

namespace shell {

// The sentences shown to the user.
std::string_view user_text(platform::HotkeyFailure failure);
std::string_view user_text(platform::OpenFailure failure);

// The answer to a call the desktop refused itself (the platform's
// `refusal_text` hook), and what the desktop says natively (`notice_text`).
std::string refusal_text(const platform::Refusal& refusal);
std::string notice_text(platform::Notice notice);

// The error text for arguments that do not fit a command: the same from the
// desktop's call reader and from the commands' own argument reader.
std::string bad_arguments_text(std::string_view command, std::string_view detail);

// What the diagnostic line says; the user never sees these.
std::string_view diagnostic_text(platform::TrayFailure failure);
std::string_view diagnostic_text(platform::StartFailure failure);
std::string_view diagnostic_text(platform::OpenFailure failure);

// A desktop outcome as a Result with the user's sentence.
template <class Failure>
Result<void> user_result(const std::expected<void, Failure>& outcome) {
  if (!outcome) return Err(std::string(user_text(outcome.error())));
  return {};
}

// A desktop outcome as a Checked with the diagnostic text, for callers that
// answer the user in their own words.
template <class Failure>
Checked<void> checked(const std::expected<void, Failure>& outcome) {
  if (!outcome) return Bad(std::string(diagnostic_text(outcome.error())));
  return {};
}

}  // namespace shell
