/*
 * Maps each failure enum to fixed wording with plain switches that keep no state. The enum's type
 * picks the overload, so the header's user_result and checked reach the right table for whatever
 * outcome they are given. An OpenFailure has both a sentence for the user and a diagnostic phrase.
 * The string_view results point at constants and stay valid; the texts that may carry a command or
 * window name are returned as owned strings.
 */
#include "shell/platform_errors.h"

#include <fmt/format.h>

#include "shell/commands.h"
#include "shell/overlay.h"

namespace shell {

using platform::CallFailure;
using platform::HotkeyFailure;
using platform::Notice;
using platform::OpenFailure;
using platform::StartFailure;
using platform::TrayFailure;

namespace {

constexpr std::string_view kCannotOpen = "Quillory couldn't open that link in your browser.";

}  // namespace

// Each table ends with the answer for a value outside its enum.

std::string_view user_text(HotkeyFailure failure) {
  // There is no default label, so a compiler with switch warnings on can point out a new
  // enumerator that has no case.
  switch (failure) {
    case HotkeyFailure::Invalid:
      return overlay::BAD_KEYS;
    case HotkeyFailure::Unsupported:
    case HotkeyFailure::AlreadyRegistered:
    case HotkeyFailure::Taken:
      return overlay::KEYS_TAKEN;
  }
  return overlay::KEYS_TAKEN;
}

std::string_view user_text(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::NoHandler:
    case OpenFailure::Failed:
      return kCannotOpen;
  }
  return kCannotOpen;
}

// The full stop is added here, so detail comes without one: "use_ai" and "no provider" give "The
// arguments of use_ai are not valid: no provider."
std::string bad_arguments_text(std::string_view command, std::string_view detail) {
  return fmt::format("The arguments of {} are not valid: {}.", command, detail);
}

std::string refusal_text(const platform::Refusal& r) {
  switch (r.failure) {
    case CallFailure::UnknownCommand:
      return fmt::format("Quillory has no command {}.", r.command);
    case CallFailure::BadArguments:
      return bad_arguments_text(r.command, r.detail);
    case CallFailure::ForeignPage:
      return "Quillory only answers its own pages.";
    case CallFailure::Unreadable:
      return "Quillory couldn't read a call from its window.";
    case CallFailure::NotGranted:
      // Window "overlay" and command "use_ai" give "The overlay window may not call use_ai."
      return fmt::format("The {} window may not call {}.", r.window, r.command);
    case CallFailure::OneFolderOnly:
      return "Quillory can only ask for one folder here.";
    case CallFailure::Crashed:
      return std::string(COMMAND_CRASHED);
    case CallFailure::Dropped:
      return "Quillory dropped this call.";
  }
  return std::string(COMMAND_CRASHED);
}

std::string notice_text(Notice notice) {
  switch (notice) {
    case Notice::PageKeepsEnding:
      // Leaves the switch for the sentence below, which also answers a value outside the enum.
      break;
  }
  return "Quillory's window stopped working. Close this message to try again, or restart "
         "Quillory if it happens again.";
}

// Keeps apart the two cases that user_text merges into one sentence.
std::string_view diagnostic_text(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::NoHandler:
      return "no program opens web addresses";
    case OpenFailure::Failed:
      return "the browser could not be started";
  }
  return "the browser could not be opened";
}

std::string_view diagnostic_text(TrayFailure failure) {
  switch (failure) {
    case TrayFailure::NotReady:
      return "the desktop is not ready for one";
    case TrayFailure::Unavailable:
      return "the desktop made no status-bar item";
  }
  return "unknown failure";
}

// A phrase without capital or full stop, because run appends it to "error while starting Quillory:
// " before it stops the process.
std::string_view diagnostic_text(StartFailure failure) {
  switch (failure) {
    case StartFailure::NoPages:
      return "there are no pages to show";
    case StartFailure::NoDisplay:
      return "found no display to show the windows on";
  }
  return "unknown failure";
}

}  // namespace shell
