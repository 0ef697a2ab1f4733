// Small inline commands that belong to no other part: the sync retry, the
// application information and opening web addresses.
#include "config/config.h"
#include "json/json.h"
#include "shell/assistant.h"
#include "shell/bodies.h"
#include "shell/commands.h"
#include "shell/platform_errors.h"
#include "shell/state.h"

namespace shell {

namespace {

constexpr std::string_view kOnlyWebLinks = "Only web links can be opened.";
// The platform word app_info reports.
constexpr std::string_view kPlatform = "linux";

std::string app_info_json(const App& app) {
  json::Writer w;
  w.begin_object();
  w.key("version").value(json::Value(app.context().version));
  w.key("platform").value(json::Value(kPlatform));
  w.key("usageUrl").value(json::Value(config::USAGE_URL));
  w.end_object();
  return w.take();
}

}  // namespace

void register_utility_commands(CommandTable& table) {
  table.add("retry_sync", [](const AppHandle& app, const Args&) {
    app->state<Kick>().retry_sync();
    return ok_null();
  });

  table.add("app_info",
            [](const AppHandle& app, const Args&) { return ok_json(app_info_json(*app)); });

  table.add("open_external", [](const AppHandle& app, const Args& args) {
    const auto url = TRY_ANSWER(args.text("url"));
    // Only the browser may receive an address from a page: a file path, a
    // mail link or another scheme could start any program.
    if (!url.starts_with("https://")) return fail(kOnlyWebLinks);
    TRY_ANSWER(user_result(app->shell().open_url(url)));
    return ok_null();
  });

  table.add("open_usage", [](const AppHandle& app, const Args&) {
    TRY_ANSWER(ai_on());
    TRY_ANSWER(user_result(app->shell().open_url(config::USAGE_URL)));
    return ok_null();
  });
}

}  // namespace shell
