#include "shell/platform_errors.h"

#include "shell/overlay.h"

namespace shell {

using platform::HotkeyFailure;
using platform::OpenFailure;
using platform::StartFailure;
using platform::TrayFailure;

namespace {

constexpr std::string_view kCannotOpen = "Quillory couldn't open that link in your browser.";

}  // namespace

// Each table ends with the answer for a value outside its enum.

std::string_view user_text(HotkeyFailure failure) {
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
