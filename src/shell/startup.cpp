#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/diag.h"
#include "files/held.h"
#include "rt/rt.h"
#include "shell/assistant.h"
#include "shell/bodies.h"
#include "shell/commands.h"
#include "shell/credentials.h"
#include "shell/events.h"
#include "shell/overlay.h"
#include "shell/platform_errors.h"
#include "shell/providers.h"
#include "shell/shell.h"
#include "shell/state.h"
#include "text/text.h"

namespace shell {

namespace {

// The process stops: one line on standard error and the exit status of a
// program that cannot go on.
[[noreturn]] void stop(std::string_view message) {
  diag::line(message);
  std::fflush(stderr);
  std::_Exit(101);
}

constexpr size_t kContextStack = size_t{8} << 20;

// The context is built on a thread of its own with a known 8 MiB stack,
// whatever the main thread's stack limit is.
Checked<config::Context> context_on_large_stack() {
  struct Job {
    Checked<config::Context> result = Bad("not built");
  } job;
  auto body = [](void* p) -> void* {
    auto* job = static_cast<Job*>(p);
    try {
      job->result = config::build_context();
    } catch (const std::exception& e) {
      job->result = Bad(e.what());
    }
    return nullptr;
  };
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) stop("unable to create thread with 8MiB stack");
  pthread_t thread;
  const bool started = ::pthread_attr_setstacksize(&attr, kContextStack) == 0 &&
                       ::pthread_create(&thread, &attr, body, &job) == 0;
  ::pthread_attr_destroy(&attr);
  if (!started) stop("unable to create thread with 8MiB stack");
  ::pthread_join(thread, nullptr);
  return std::move(job.result);
}

// Removes a file of the data folder's `folder`, held from the data folder
// down: nothing is deleted through a link.
void remove_quietly(const fs::path& data, std::string_view folder, std::string_view name) {
  if (const auto held = files::Held::open(data, data / folder)) (void)held->remove(name);
}

settings::MigrationFacts migration_facts(App& app) {
  auto credentials = app.credentials();
  return {
      .chatgpt_linked = [credentials] { return credentials && credentials->chatgpt_linked(); },
      .openai_key_stored =
          [credentials] {
            if (!credentials) return false;
            auto key = credentials->key("openai");
            return key && !text::trim(*key).empty();
          },
  };
}

// The hooks reach the application through a weak handle: the platform must
// not keep it alive, nor it the platform, in a cycle.
platform::Hooks hooks_for(const AppHandle& app) {
  std::weak_ptr<App> w = app;
  return {
      .setup =
          [w] {
            if (auto a = w.lock()) setup(*a);
          },
      .on_window_event =
          [w](std::string_view label, platform::WindowEvent& event) {
            if (auto a = w.lock()) on_window_event(*a, label, event);
          },
      .on_run_event =
          [w](platform::RunEvent event) {
            if (auto a = w.lock()) on_run_event(*a, event);
          },
      .invoke = [w](platform::Call& call) -> bool {
        auto a = w.lock();
        return a && invoke_handler(a, call);
      },
      .on_second_instance =
          [w](const std::vector<std::string>&, const std::string&) {
            if (auto a = w.lock()) on_second_instance(*a);
          },
      .on_hotkey =
          [w](const platform::Hotkey& hotkey, platform::KeyState state) {
            if (auto a = w.lock()) overlay::on_hotkey(a->windows(), hotkey, state);
          },
      .refusal_text = refusal_text,
      .notice_text = notice_text,
  };
}

void run_steps(App& app, Startup::Stage stage) {
  for (const auto& step : app.startup().steps) {
    if (step.stage == stage) step.run();
  }
}

// The shell's own bodies, once every module is installed: the credentials a
// module provides and the assistant switch are known by then.
void register_own_commands(App& app, const Handles& handles) {
  CommandTable& table = app.commands();
  register_settings_commands(table, std::make_shared<const SettingsContext>(SettingsContext{
                                        .settings = handles.settings,
                                        .kick = handles.kick,
                                        .events = handles.events,
                                        .credentials = app.credentials(),
                                        .assistant_on = handles.assistant_on,
                                        .sharing_changed = handles.sharing_changed,
                                    }));
  register_overlay_commands(table, std::make_shared<const OverlayContext>(OverlayContext{
                                       .windows = app.windows(),
                                       .settings = handles.settings,
                                       .assistant_on = handles.assistant_on,
                                   }));
  register_utility_commands(table, std::make_shared<const UtilityContext>(UtilityContext{
                                       .kick = handles.kick,
                                       .desktop = handles.desktop,
                                       .version = std::string(app.context().version),
                                       .assistant_on = handles.assistant_on,
                                   }));
}

}  // namespace

AppHandle run(std::shared_ptr<platform::Platform> platform, const Install& install,
              files::EnvLookup env) {
  // Before any thread allocates: large buffers must go back to the system
  // whichever worker frees them.
  rt::map_large_blocks();
  auto context = context_on_large_stack();
  if (!context) stop(fmt::format("start: building the application context: {}", context.error()));
  auto app = std::make_shared<App>(platform, std::move(*context), std::move(env));
  Registry registry(*app);
  if (install) install(registry);
  register_own_commands(*app, registry.handles());

  if (auto built = platform->build(app->context(), hooks_for(app)); !built) {
    stop(fmt::format("error while starting Quillory: {}", diagnostic_text(built.error())));
  }
  platform->run_loop();
  return app;
}

void setup(App& app) {
  const fs::path data = app.data_dir();
  run_steps(app, Startup::Stage::BeforeSettings);

  // Files of an earlier ChatGPT link that nothing reads any more.
  remove_quietly(data, "chatgpt", "profile.json");
  remove_quietly(data, "chatgpt", "host.json");

  const auto settings_file = settings::file(app.env());
  settings::Loaded loaded = settings::load(settings_file);
  if (settings::migrate_ai_mode(loaded.settings, migration_facts(app))) {
    // Its failure is printed by the save and changes nothing here.
    (void)settings::save(settings_file, loaded.settings);
  }

  app.settings().fill(std::make_shared<AppState>(
      std::move(loaded), settings_file, [events = app.events()](const settings::Settings& s) {
        events.emit(events::SETTINGS_CHANGED, settings::to_compact(s));
      }));
  run_steps(app, Startup::Stage::States);

  const AppHandle handle = app.handle();
  for (const auto& thread : app.startup().threads) {
    try {
      std::thread([thread, handle] {
        (void)handle;  // the application outlives its threads
        rt::guarded(thread.area, [&] { thread.body(); });
      }).detach();
    } catch (const std::exception& e) {
      stop(fmt::format("unable to start the {} thread: {}", thread.area, e.what()));
    }
  }
  for (const auto& task : app.startup().tasks) {
    rt::spawn(task.area, [body = task.body, handle] {
      (void)handle;  // the application outlives its tasks
      body();
    });
  }
  // Without a module whose task shows the main window first, it is shown as
  // soon as the loop runs again.
  if (!app.startup().task_shows_main) {
    app.desktop().post([windows = app.windows()] { overlay::show_main(windows); });
  }

  build_tray(app);
}

void build_tray(App& app) {
  std::weak_ptr<App> weak = app.handle();
  platform::Tray tray{
      .id = "helper",
      .tooltip = "Quillory",
      .icon = app.context().icon,
      .items = {{.id = "ask", .text = "Ask Quillory", .enabled = true},
                {.id = "open", .text = "Open Quillory", .enabled = true},
                {.id = "quit", .text = "Quit Quillory", .enabled = true}},
      .on_item =
          [weak](std::string_view id) {
            auto app = weak.lock();
            if (!app) return;
            if (id == "open") overlay::show_main(app->windows());
            if (id == "quit") app->desktop().exit(0);
          },
  };
  if (auto r = app.desktop().set_tray(std::move(tray)); !r) {
    diag::say("tray: {}", diagnostic_text(r.error()));
  }
}

void on_window_event(App& app, std::string_view label, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close = true;
  if (label == config::OVERLAY_WINDOW) {
    overlay::hide(app.windows());
  } else {
    app.desktop().hide(label);
  }
}

void on_run_event(App& app, platform::RunEvent event) {
  if (event == platform::RunEvent::Reopen) overlay::show_main(app.windows());
}

void on_second_instance(App& app) {
  overlay::show_main(app.windows());
}

}  // namespace shell
