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

std::string app_info_json(const UtilityContext& ctx) {
  json::Writer w;
  w.begin_object();
  w.key("version").value(json::Value(ctx.version));
  w.key("platform").value(json::Value(kPlatform));
  w.key("usageUrl").value(json::Value(config::USAGE_URL));
  w.end_object();
  return w.take();
}

platform::Answer retry_sync_command(const UtilityContext& ctx, const Args&) {
  (*ctx.kick).retry_sync();
  return ok_null();
}

platform::Answer app_info_command(const UtilityContext& ctx, const Args&) {
  return ok_json(app_info_json(ctx));
}

platform::Answer open_external_command(const UtilityContext& ctx, const Args& args) {
  const auto url = TRY_ANSWER(args.text("url"));
  // Only the browser may receive an address from a page: a file path, a
  // mail link or another scheme could start any program.
  if (!url.starts_with("https://")) return fail(kOnlyWebLinks);
  return answer(user_result(ctx.desktop->open_url(url)));
}

platform::Answer open_usage_command(const UtilityContext& ctx, const Args&) {
  TRY_ANSWER(ai_on(ctx.assistant_on));
  return answer(user_result(ctx.desktop->open_url(config::USAGE_URL)));
}

}  // namespace

void register_utility_commands(CommandTable& table, std::shared_ptr<const UtilityContext> ctx) {
  table.add({
      {"retry_sync", with(ctx, retry_sync_command)},
      {"app_info", with(ctx, app_info_command)},
      {"open_external", with(ctx, open_external_command)},
      {"open_usage", with(ctx, open_usage_command)},
  });
}

}  // namespace shell
