// The commands through which the pages read and change the user's choices:
// the settings and the AI choices. (The addon module registers the addon and
// sharing choice.)
#include <fmt/format.h>

#include <algorithm>

#include "rt/rt.h"
#include "shell/app.h"
#include "shell/assistant.h"
#include "shell/bodies.h"
#include "shell/commands.h"
#include "shell/credentials.h"
#include "shell/providers.h"
#include "shell/search_sharing.h"
#include "shell/state.h"
#include "text/text.h"

namespace shell {

namespace {

constexpr std::string_view kUnknownModel = "Quillory doesn't know that model.";
constexpr size_t kMaxModelBytes = 120;

// A model id goes into provider requests as it is: one word of printable
// characters.
bool valid_model(std::string_view model) {
  if (model.empty() || model.size() > kMaxModelBytes) return false;
  for (size_t pos = 0; pos < model.size();) {
    const char32_t c = text::next_char(model, pos);
    if (text::is_control(c) || text::is_white_space(c)) return false;
  }
  return true;
}

Result<AiStatus> choose_ai(const SettingsContext& ctx, const std::optional<std::string>& provider) {
  const auto& credentials = ctx.credentials;
  if (!credentials) return Err(std::string(ASSISTANT_OFF));
  std::optional<std::string> id;
  if (provider) {
    id = TRY(provider_arg(*provider));
    if (!credentials->status(id).ready) {
      return Err(fmt::format("Connect {} first.", provider_name(*id)));
    }
  }
  TRY((*ctx.settings).change([&](settings::Settings& s) { s.ai_provider = id; }));
  return announce(ctx.events, *credentials);
}

platform::Answer get_settings_command(const SettingsContext& ctx, const Args&) {
  return ok_json(settings::to_compact((*ctx.settings).snapshot()));
}

platform::Answer update_settings_command(const SettingsContext& ctx, const Args& args) {
  const auto patch = TRY_ANSWER(args.read("patch", settings::read_patch));
  const auto changed =
      TRY_ANSWER((*ctx.settings).change([&](settings::Settings& s) { settings::apply(s, patch); }));
  auto& kick = (*ctx.kick);
  if (patch.share_sightings || patch.onboarded || patch.wow_path) {
    kick.sightings_wake.signal();
    ctx.sharing_changed();
  }
  if (patch.wow_path) kick.setup_changed();
  return ok_json(settings::to_compact(changed));
}

platform::Answer set_ai_model_command(const SettingsContext& ctx, const Args& args) {
  const auto provider = TRY_ANSWER(args.text("provider"));
  const auto model = TRY_ANSWER(args.text("model"));
  const auto id = TRY_ANSWER(provider_arg(provider));
  if (!valid_model(model)) return fail(kUnknownModel);
  return answer((*ctx.settings).change([&](settings::Settings& s) { s.models[id] = model; }),
                settings::to_compact);
}

platform::Answer use_ai_command(const SettingsContext& ctx, const Args& args) {
  const auto provider = TRY_ANSWER(args.optional_text("provider"));
  TRY_ANSWER(ai_on(ctx.assistant_on));
  return answer(choose_ai(ctx, provider), [](const AiStatus& s) { return s.json; });
}

}  // namespace

void search_sharing_now(App& app) {
  // Without the collector there is nothing to write and no thread to start.
  auto sync = app.search_sync();
  if (!sync) return;
  rt::spawn("search sharing", [handle = app.handle(), sync] {
    auto& state = (*handle->settings());
    auto guard = (*handle->kick()).run_lock.lock();
    const bool sharing = settings::search_sharing(state.snapshot());
    const auto folder = state.game_folder();
    if (!folder) return;
    // Its failures are its own; nothing reaches the page. It runs here, not
    // in a pool job: it takes the addon install lock, which is never waited
    // for inside the pool, and hands its file work to the pool itself.
    sync->write(*folder, sharing);
  });
}

void register_settings_commands(CommandTable& table, std::shared_ptr<const SettingsContext> ctx) {
  table.add({
      {"get_settings", with(ctx, get_settings_command)},
      {"update_settings", with(ctx, update_settings_command)},
      {"set_ai_model", with(ctx, set_ai_model_command)},
      {"use_ai", with(ctx, use_ai_command)},
  });
}

}  // namespace shell
