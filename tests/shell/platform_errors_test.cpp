// What the user reads when the desktop refuses a call itself: the desktop
// reports why, and the application's one table words it.
#include <gtest/gtest.h>

#include "harness.h"
#include "shell/commands.h"
#include "shell/platform_errors.h"

namespace shell_test {
namespace {

using platform::CallFailure;

// The first call fails on its name, the second on its arguments. `[1]` parses as JSON, so what
// stops it is that it is an array where an object is needed.
TEST(PlatformErrors, RefusedCallsReachThePageInTheApplicationsWords) {
  Harness h;
  EXPECT_EQ(h.call("no_such_command", "{}"),
            error_text("Quillory has no command no_such_command."));
  EXPECT_EQ(h.call("get_settings", "[1]"),
            error_text("The arguments of get_settings are not valid: they are not a JSON object."));
}

// A row fills in just the fields its sentence uses: ForeignPage needs nothing but the failure,
// NotGranted also names the command and the window, BadArguments the command and the detail.
TEST(PlatformErrors, EachRefusalHasItsSentence) {
  struct Row {
    platform::Refusal refusal;
    std::string text;
  };
  const std::vector<Row> rows = {
      {{.failure = CallFailure::ForeignPage}, "Quillory only answers its own pages."},
      {{.failure = CallFailure::Unreadable}, "Quillory couldn't read a call from its window."},
      {{.failure = CallFailure::NotGranted, .command = "plugin:window|close", .window = "main"},
       "The main window may not call plugin:window|close."},
      {{.failure = CallFailure::OneFolderOnly}, "Quillory can only ask for one folder here."},
      {{.failure = CallFailure::Crashed, .command = "echo"}, std::string(shell::COMMAND_CRASHED)},
      {{.failure = CallFailure::Dropped}, "Quillory dropped this call."},
      {{.failure = CallFailure::BadArguments, .command = "echo", .detail = "event must be a name"},
       "The arguments of echo are not valid: event must be a name."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::name(row.refusal.failure));
    // The detail carries no full stop of its own. "event must be a name" goes in after the colon
    // and the table's wording closes the sentence.
    EXPECT_EQ(shell::refusal_text(row.refusal), row.text);
  }
  // A notice is not a refusal and has a function of its own, so it is checked apart from the rows,
  // and only for having words.
  EXPECT_FALSE(shell::notice_text(platform::Notice::PageKeepsEnding).empty());
}

}  // namespace
}  // namespace shell_test
