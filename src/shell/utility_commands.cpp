// Small inline commands that belong to no other part: the sync retry, the
// application information and opening web addresses.
#include "config/config.h"
#include "json/json.h"
#include "shell/app.h"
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

platform::Answer retry_sync_command(App& app, const Args&) {
  (*app.kick()).retry_sync();
  return ok_null();
}

platform::Answer app_info_command(App& app, const Args&) {
  return ok_json(app_info_json(app));
}

platform::Answer open_external_command(App& app, const Args& args) {
  const auto url = TRY_ANSWER(args.text("url"));
  // Only the browser may receive an address from a page: a file path, a
  // mail link or another scheme could start any program.
  if (!url.starts_with("https://")) return fail(kOnlyWebLinks);
  return answer(user_result(app.desktop().open_url(url)));
}

platform::Answer open_usage_command(App& app, const Args&) {
  TRY_ANSWER(ai_on(app));
  return answer(user_result(app.desktop().open_url(config::USAGE_URL)));
}

}  // namespace

void register_utility_commands(App& app) {
  app.commands().add({
      {"retry_sync", on(app, retry_sync_command)},
      {"app_info", on(app, app_info_command)},
      {"open_external", on(app, open_external_command)},
      {"open_usage", on(app, open_usage_command)},
  });
}

}  // namespace shell
