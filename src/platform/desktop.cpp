/*
 * Builds the failed answer for a call the platform refuses itself, worded by the application's
 * hook or, failing that, by the failure's fixed name.
 */
#include "platform/desktop.h"

namespace platform {

std::string_view name(CallFailure failure) {
  switch (failure) {
    case CallFailure::UnknownCommand:
      return "unknown-command";
    case CallFailure::BadArguments:
      return "bad-arguments";
    case CallFailure::ForeignPage:
      return "foreign-page";
    case CallFailure::Unreadable:
      return "unreadable";
    case CallFailure::NotGranted:
      return "not-granted";
    case CallFailure::OneFolderOnly:
      return "one-folder-only";
    case CallFailure::Crashed:
      return "crashed";
    case CallFailure::Dropped:
      return "dropped";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "refused";
}

std::string refusal_words(const Hooks& hooks, const Refusal& refusal) {
  // An unset hook must be tested for: calling an empty std::function throws.
  return hooks.refusal_text ? hooks.refusal_text(refusal) : std::string(name(refusal.failure));
}

Answer refuse(const Hooks& hooks, Refusal refusal) {
  // The words become a JSON string, quotes included: "unknown-command", not bare text.
  return {.ok = false, .json = json::to_string(json::Value(refusal_words(hooks, refusal)))};
}

}  // namespace platform
