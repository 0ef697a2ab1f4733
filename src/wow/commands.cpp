// The game data commands the pages call. Each reads its arguments, takes
// the game folder from the settings and does its file work on the blocking
// pool, never on the window thread.
#include <array>
#include <memory>
#include <string>
#include <tuple>

#include "rt/rt.h"
#include "shell/commands.h"
#include "shell/registry.h"
#include "shell/state.h"
#include "wow/characters.h"
#include "wow/detect.h"
#include "wow/find_item.h"
#include "wow/screenshot.h"
#include "wow/views.h"
#include "wow/watch.h"
#include "wow/wow.h"

namespace wow {

namespace {

using platform::Answer;
using shell::Args;

// What the commands read of the shell.
using Handles =
    shell::Holds<shell::hold::Env, shell::hold::Events, shell::hold::Kick, shell::hold::Settings>;

// What the commands work with: the shell's handles and the load cache.
struct Context {
  Handles shell;
  std::shared_ptr<LoadCache> cache;
};
using Ctx = std::shared_ptr<const Context>;

// Runs a body that answers JSON text on the blocking pool and answers the
// page with it (or with its error).
template <class Body>
Answer on_pool(Body&& body) {
  return shell::answer(rt::run_blocking(std::forward<Body>(body), shell::COMMAND_CRASHED));
}

// The shape the commands over the chosen game folder share: read the text
// arguments `keys` (in order, the first bad one answers), take the game
// folder or the sentence for its absence, then run body(cache, folder,
// texts...) on the blocking pool.
template <class Body, class... Key>
shell::Handler over_game_folder(Ctx ctx, Body body, Key... keys) {
  return [ctx = std::move(ctx), body, keys...](const Args& args) -> Answer {
    std::array<Result<std::string>, sizeof...(Key)> texts{args.text(keys)...};
    for (const auto& t : texts) {
      if (!t) return shell::fail(t.error());
    }
    const std::string folder =
        TRY_ANSWER(shell::game_folder_or_err(*ctx->shell.settings, is_existing_client));
    return on_pool([&] {
      return std::apply([&](const auto&... t) { return body(*ctx->cache, folder, *t...); }, texts);
    });
  };
}

Result<std::string> sheet_json(LoadCache& cache, const std::string& folder,
                               const std::string& key) {
  return sheet::to_json(TRY(character_sheet(cache, folder, key)));
}

Result<std::string> character_json(LoadCache& cache, const std::string& folder,
                                   const std::string& key) {
  return json::to_string(TRY(character_view(cache, folder, key, now())));
}

Result<std::string> section_json(LoadCache& cache, const std::string& folder,
                                 const std::string& key, const std::string& section) {
  return json::to_string(TRY(section_view(cache, folder, key, section)));
}

Result<std::string> items_json(LoadCache& cache, const std::string& folder,
                               const std::string& query) {
  return to_json(find_items(cache, folder, query));
}

// The character list needs no folder: without one it is empty.
Answer characters_command(const Context& ctx, const Args&) {
  auto folder = ctx.shell.settings->game_folder();
  return on_pool([&]() -> Result<std::string> { return to_json(characters(*ctx.cache, folder)); });
}

Answer inspect_command(const Context& ctx, const Args& args) {
  const std::string path = TRY_ANSWER(args.text("path"));
  return on_pool([&]() -> Result<std::string> { return to_json(TRY(inspect(*ctx.cache, path))); });
}

Answer detect_command(const Context& ctx, const Args&) {
  const DetectPlaces places = detect_places(ctx.shell.env);
  return on_pool([&]() -> Result<std::string> {
    const auto found = detect(places);
    std::vector<json::Value> items(found.begin(), found.end());
    return json::to_string(json::Value::array(std::move(items)));
  });
}

// Without a game folder there is no screenshot to show.
Answer latest_screenshot_command(const Context& ctx, const Args& args) {
  const uint64_t max_age = TRY_ANSWER(args.unsigned_int("maxAgeSecs"));
  const auto folder = ctx.shell.settings->game_folder();
  if (!folder) return shell::ok_null();
  return on_pool([&]() -> Result<std::string> {
    return to_json(TRY(latest_screenshot(*folder, max_age, now())));
  });
}

}  // namespace

std::shared_ptr<LoadCache> install(shell::Registry& registry) {
  auto cache = std::make_shared<LoadCache>();
  cache->root = registry.data_dir() / "archive" / "addon";
  const auto ctx = std::make_shared<const Context>(Context{registry.handles(), cache});

  registry.commands({
      {"wow_detect", shell::with(ctx, detect_command)},
      {"wow_inspect", shell::with(ctx, inspect_command)},
      {"wow_characters", shell::with(ctx, characters_command)},
      {"wow_character", over_game_folder(ctx, character_json, "key")},
      {"wow_sheet", over_game_folder(ctx, sheet_json, "key")},
      {"wow_section", over_game_folder(ctx, section_json, "key", "section")},
      {"wow_find_item", over_game_folder(ctx, items_json, "query")},
      {"wow_latest_screenshot", shell::with(ctx, latest_screenshot_command)},
  });

  registry.thread("watcher", [shell = Watching(ctx->shell)] { watch_saved_data(shell); });
  return cache;
}

}  // namespace wow
