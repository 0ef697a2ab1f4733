/*
 * Runs the real GTK backend on in-memory, brotli-compressed pages and turns its asynchronous
 * results into plain return values for the tests. A test calls start() first, which joins the real
 * context, the fixture's folders and its hooks into a backend; the page helpers need that backend.
 * They all go through js(), which hands a script to WebKit and runs the main loop until the result
 * is in. Page calls travel the other way, into the invoke hook, which records them under a mutex
 * and answers a few fixed commands.
 */
#include "fixture.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <thread>

#include "config/config.h"

namespace gui_test {

// The hash covers the exact bytes, so the text passed here must match what stands in the page to
// the last space.
std::string script_hash(std::string_view script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(script.data(), script.size(), digest, &size, EVP_sha256(), nullptr);
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a NUL.
  // For the 32-byte digest that is 4 * 11 + 1 = 45 bytes; the call returns 44, and the resize
  // drops the NUL.
  std::string b64(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, size);
  b64.resize(static_cast<size_t>(n));
  return "'sha256-" + b64 + "'";
}

TestAssets::TestAssets(std::vector<File> files, std::vector<std::string> script_hashes)
    : hashes_(std::move(script_hashes)), files_(std::move(files)) {
  for (const auto& f : files_) {
    std::string out(BrotliEncoderMaxCompressedSize(f.bytes.size()) + 16, '\0');
    // In: the room in the buffer. Out: the bytes written, to which the buffer is then cut.
    size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                          f.bytes.size(), reinterpret_cast<const uint8_t*>(f.bytes.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    compressed_.push_back(std::move(out));
  }
  // A second pass, so that entries are made only once compressed_ has stopped growing and its
  // strings no longer move.
  for (size_t i = 0; i < files_.size(); ++i) {
    entries_.push_back({.key = files_[i].key,
                        .content_type = files_[i].content_type,
                        .compressed = compressed_[i]});
  }
  // These views point into hashes_, which must stay unchanged from here on.
  for (const auto& h : hashes_) hash_views_.push_back(h);
  set_ = std::make_unique<assets::AssetSet>(entries_, hash_views_);
}

namespace {

// The page function records what the native side hands it; `call` makes a
// call the way the real pages do.
constexpr std::string_view kPageScript = R"js(
const received = [];
Object.defineProperty(window, "__quillory", {
  value: Object.freeze({ dispatch(text) { received.push(text); } }),
  writable: false,
  configurable: false,
});
window.received = received;
window.violations = [];
document.addEventListener("securitypolicyviolation", (e) => {
  window.violations.push(e.effectiveDirective + " " + e.blockedURI);
});
window.call = (cmd, args) =>
  window.webkit.messageHandlers.ipc.postMessage({ cmd, args }).then(
    (reply) => (typeof reply === "string" ? JSON.parse(reply) : reply),
    (fault) => ({ fault: String(fault) }));
try {
  eval("1");
  window.evalRan = true;
} catch {
  window.evalRan = false;
}
// "loaded", "refused" (by the security policy) or "failed".
window.loadImage = (src) => new Promise((resolve) => {
  const img = new Image();
  let refused = false;
  document.addEventListener("securitypolicyviolation", (e) => {
    if (e.blockedURI === src) refused = true;
  });
  img.onload = () => resolve("loaded");
  img.onerror = () => setTimeout(() => resolve(refused ? "refused" : "failed"), 300);
  img.src = src;
});
window.ready = true;
)js";

// The only inline script whose hash goes into the asset set. The page's other one, which sets
// inlineRan, has none, so a test can tell the two apart under the security policy.
constexpr std::string_view kHashedInline = "window.hashedRan = true;";

std::string page(std::string_view title) {
  return fmt::format(R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>{}</title>
<script type="module" crossorigin src="/assets/page-abc12345.js"></script>
<script>{}</script>
<script>window.inlineRan = true;</script>
</head><body><div id="root"></div></body></html>
)",
                     title, kHashedInline);
}

}  // namespace

// Built on first use and kept until the process ends, so the pointer that options() takes from it
// outlives each test's backend.
const TestAssets& page_assets() {
  static const TestAssets set(
      {
          {"/index.html", "text/html", page("Main page")},
          {"/overlay.html", "text/html", page("Overlay page")},
          {"/other.html", "text/html", page("Other page")},
          {"/assets/page-abc12345.js", "text/javascript", std::string(kPageScript)},
          {"/assets/dot-abc12345.svg", "image/svg+xml",
           R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>)"},
      },
      {script_hash(kHashedInline), script_hash(kPageScript)});
  return set;
}

void Gui::SetUp() {
  // The file chooser keeps its settings and recent folders; a test keeps
  // them in memory instead of the user's own.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  // Unlike gtk_init, this returns on a missing display instead of ending the process, so the test
  // can be skipped.
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
}

// The hooks capture the fixture, so the backend is let go here, while the members of the fixture
// and of classes derived from it still exist.
void Gui::TearDown() {
  backend_.reset();
}

void Gui::start(Start how) {
  auto context = config::build_context();
  ASSERT_TRUE(context);
  for (auto& w : context->windows) {
    if (w.label == config::OVERLAY_WINDOW) w.create = how.overlay;
  }
  auto chosen = options(how.env);
  chosen.page_recovery = how.recovery;
  backend_ = std::make_shared<platform::gtk::Backend>(std::move(chosen));
  // The caller's hooks come first; invoke and on_window_event are then overwritten, so setting
  // those in Start has no effect.
  platform::Hooks hooks = std::move(how.hooks);
  // What the backend reports of a call it refuses, as the test reads it.
  if (!hooks.refusal_text) {
    hooks.refusal_text = [](const platform::Refusal& r) {
      return fmt::format("{}|{}|{}|{}", platform::name(r.failure), r.command, r.window, r.detail);
    };
  }
  hooks.invoke = [this](platform::Call& call) {
    {
      // The lock ends with this block, before any answer is given, so an answer never runs with
      // mu_ held.
      std::lock_guard lock(mu_);
      seen_.push_back({call.command, json::to_string(call.args), call.window});
    }
    auto respond = call.respond;
    if (call.command == "echo") {
      respond({.ok = true, .json = json::to_string(call.args)});
    } else if (call.command == "refuse") {
      respond({.ok = false, .json = R"("No, thank you.")"});
    } else if (call.command == "structured") {
      respond({.ok = false, .json = R"({"kind":"auth","message":"Bad key."})"});
    } else if (call.command == "later") {
      // Answers from another thread after the hook has returned. The thread holds its own copy of
      // respond and nothing of the fixture, since nobody joins it.
      std::thread([respond] {
        std::this_thread::sleep_for(30ms);
        respond({.ok = true, .json = R"("done")"});
      }).detach();
    } else {
      // An unknown command is still recorded in seen_, but gets no answer from the fixture.
      return false;
    }
    return true;
  };
  hooks.on_window_event = [this](std::string_view label, platform::WindowEvent& event) {
    if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
    closes_.emplace_back(label);
    // With keep_on_close_ set, as by default, a close request only hides the window; otherwise the
    // close goes ahead.
    event.prevent_close = keep_on_close_;
    if (keep_on_close_) backend_->hide(label);
  };
  ASSERT_TRUE(backend_->build(*context, std::move(hooks)));
  backend_->start();
}

// The lookup owns copies of `over` and the data path. A value from `over` wins, even an empty one;
// any name other than XDG_DATA_HOME that it leaves open reads as unset, whatever the real
// environment says.
files::EnvLookup Gui::env(files::EnvLookup over) const {
  return [over = std::move(over), data = data_.path()](std::string_view name) {
    if (over) {
      if (auto value = over(name)) return value;
    }
    return name == "XDG_DATA_HOME" ? std::optional<std::string>(data.string()) : std::nullopt;
  };
}

// Repeated calls name the same folders, so a second backend built from them meets the first one's
// instance lock.
platform::gtk::Options Gui::options(files::EnvLookup over) const {
  return {
      .assets = &page_assets().set(), .env = env(std::move(over)), .runtime_dir = runtime_.path()};
}

json::Value Gui::js(std::string_view body, std::string_view label,
                    std::chrono::milliseconds timeout) {
  struct State {
    bool done = false;
    std::string json;
    std::string error;
  };
  // Shared with the callback, which may still run after js() has given up at its deadline; locals
  // captured by reference would be gone by then.
  auto state = std::make_shared<State>();
  WebKitWebView* view = backend_->view(label);
  EXPECT_NE(view, nullptr) << label;
  if (view == nullptr) return {};
  const std::string text(body);
  webkit_web_view_call_async_javascript_function(
      view, text.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        // Takes over the heap-held reference passed as user data below, freeing it on each path.
        std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
        platform::gtk::Error error;
        const auto value =
            platform::gtk::adopt(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, error.out()));
        if (error) {
          (*state)->error = error.message();
        } else if (value && !jsc_value_is_undefined(value.get())) {
          // A value without a JSON form, such as a function, gives a null pointer here and is read
          // as "null".
          const platform::gtk::Chars json(jsc_value_to_json(value.get(), 0));
          (*state)->json = json ? json.get() : "null";
        } else {
          (*state)->json = "null";
        }
        (*state)->done = true;
      },
      new std::shared_ptr<State>(state));
  if (!pump_until([&] { return state->done; }, timeout)) {
    ADD_FAILURE() << "script did not finish in time: " << body;
    return {};
  }
  if (!state->error.empty()) {
    ADD_FAILURE() << "script failed: " << state->error << "\n" << body;
    return {};
  }
  auto parsed = json::parse(state->json);
  EXPECT_TRUE(parsed) << state->json;
  return parsed ? *parsed : json::Value();
}

// Returns false at the deadline without failing the test itself, but a condition that throws fails
// it through js(). The deadline is checked between evaluations, so a slow one can overrun it.
bool Gui::wait_js(std::string_view condition, std::string_view label,
                  std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string body = fmt::format("return !!({});", condition);
  while (std::chrono::steady_clock::now() < deadline) {
    if (js(body, label).as_bool() == true) return true;
    // The predicate is never true, so this is a 20 ms pause that keeps the main loop running; a
    // plain sleep would stall the page.
    pump_until([] { return false; }, 20ms);
  }
  return false;
}

void Gui::wait_ready(std::string_view label) {
  // Polling the page goes through js(), which names its own view.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Before the page script has run, window.ready is undefined, which simply counts as not ready.
    if (js("return window.ready === true && document.readyState === 'complete';", label)
            .as_bool() == true) {
      return;
    }
    pump_until([] { return false; }, 20ms);
  }
  FAIL() << "the page of " << label << " did not load in time";
}

// The command is quoted as JSON, while args_json is pasted in as script: "echo" with the default
// gives `return await window.call("echo", {});`. A rejected call comes back as an object with
// `fault` and does not fail the test.
json::Value Gui::call(std::string_view command, std::string_view args_json,
                      std::string_view label) {
  return js(fmt::format("return await window.call({}, {});", json::to_string(json::Value(command)),
                        args_json),
            label);
}

// Returns a copy made under the lock, so a test can walk it while further calls are being
// recorded.
std::vector<Gui::Seen> Gui::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

}  // namespace gui_test
