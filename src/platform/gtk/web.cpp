// The toolkit, the web context and the windows: GTK and WebKit set up, the
// pages served from the embedded assets on the app's own scheme, and the
// rules every web view follows (no navigation away from the app's pages, no
// new windows, no downloads).
#include <libsoup/soup.h>

#include "common/diag.h"
#include "config/config.h"
#include "platform/gtk/backend.h"
#include "platform/gtk/hotkeys.h"
#include "platform/gtk/icon.h"
#include "platform/gtk/pages.h"
#include "rt/rt.h"

namespace platform::gtk {

namespace {

// The name the pages post their calls to: window.webkit.messageHandlers.ipc.
constexpr const char* kHandler = "ipc";

// The footprint at which the engine's processes start to give memory back
// (at a third of it, harder at half). Ours are a few small local pages.
constexpr guint kWebMemoryLimitMb = 160;

Backend& backend(gpointer data) {
  return *static_cast<Backend*>(data);
}

// The response to a path outside the asset set.
void not_found(WebKitURISchemeRequest* request) {
  static constexpr std::string_view kText = "Not found";
  auto stream = adopt(g_memory_input_stream_new_from_data(kText.data(), kText.size(), nullptr));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), kText.size()));
  webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_app_address(uri)) return FALSE;  // the default: go ahead
      // A dropped file, a link or a script that would put some other address
      // in place of the app's own page.
      diag::say("navigation: refused an address outside the app");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Something the view cannot show would become a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto& self = backend(data);
  if (auto* page = self.find_page(manager)) self.on_call(*page, message, reply);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& self = backend(data);
  if (auto* page = self.find_page(view)) self.on_load_committed(*page);
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  auto& self = backend(data);
  auto* page = self.find_page(GTK_WINDOW(window));
  return page != nullptr && self.on_close_request(*page) ? TRUE : FALSE;
}

void on_destroy(GtkWidget* window, gpointer data) {
  auto& self = backend(data);
  if (auto* page = self.find_page(GTK_WINDOW(window))) self.on_destroyed(*page);
}

}  // namespace

std::expected<void, StartFailure> Backend::init_toolkit() {
  // Set once per process (GLib warns on a second time).
  static const bool named = [&] {
    g_set_prgname("quillory");
    g_set_application_name(std::string(context_->product_name).c_str());
    return true;
  }();
  (void)named;
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(StartFailure::NoDisplay);
  toolkit_ready_ = true;
  devtools_ = options_.env(DEVTOOLS_VARIABLE) == std::optional<std::string>("1");

  if (context_->icon) {
    if (auto icon = pixbuf(*context_->icon)) gtk_window_set_default_icon(icon.get());
  }

  // The pages keep nothing on disk: no cookies, storage or cache. Under a
  // driver the context keeps the engine's usual folders (the test run's own
  // temporary ones), because an ephemeral page's console never reaches
  // standard output, where the test harness reads it.
  //
  // The engine is set up for what the app is, a viewer of its own few
  // local pages: its processes give memory back early, well before the
  // system runs short, and its cache is sized for a few documents, not
  // for browsing the web.
  const auto pressure = MemoryPressure::adopt(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(pressure.get(), kWebMemoryLimitMb);
  webkit_website_data_manager_set_memory_pressure_settings(pressure.get());  // the network process
  web_context_ = adopt(WEBKIT_WEB_CONTEXT(g_object_new(
      WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure.get(), "website-data-manager",
      options_.automation ? nullptr : adopt(webkit_website_data_manager_new_ephemeral()).get(),
      nullptr)));
  WebKitWebContext* ctx = web_context_.get();
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  const std::string scheme(SCHEME);
  webkit_web_context_register_uri_scheme(
      ctx, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto weak = static_cast<std::weak_ptr<Backend>*>(data);
        if (auto self = weak->lock()) {
          self->serve(request);
        } else {
          not_found(request);
        }
      },
      new std::weak_ptr<Backend>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<Backend>*>(data); });
  // Secure: a secure context (module scripts, crypto.randomUUID). CORS: the
  // page's crossorigin module scripts load from the scheme.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(
        ctx, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          const auto info = AppInfoRef::adopt(webkit_application_info_new());
          webkit_application_info_set_name(info.get(), "Quillory");
          webkit_automation_session_set_application_info(session, info.get());
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                             return backend(data).automation_view();
                           }),
                           data);
        }),
        this);
  }

  hotkeys_ = std::make_unique<Hotkeys>([this](const Hotkey& hotkey) {
    if (hooks_.on_hotkey) {
      rt::guarded("hotkey", [&] { hooks_.on_hotkey(hotkey, KeyState::Pressed); });
    }
  });
  return {};
}

WebKitWebView* Backend::automation_view() {
  Page* page = find_page(config::MAIN_WINDOW);
  if (page == nullptr && !pages_.empty()) page = pages_.front().get();
  return page ? page->view : nullptr;
}

void Backend::build_window(const config::WindowConfig& config) {
  if (find_page(config.label) != nullptr) return;
  auto page = std::make_unique<Page>();
  page->label = std::string(config.label);

  page->content = adopt(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(page->content.get(),
                                                                         kHandler, nullptr);
  g_signal_connect(page->content.get(),
                   (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                   G_CALLBACK(on_script_message), this);

  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), devtools_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  // Under a driver the console goes to standard output, where the test
  // harness looks for errors.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), options_.automation);
  // The pages hold no 3D, video or sound, and are never navigated back to:
  // drawn in software without a compositor, with none of the machinery for
  // media, and no copies of earlier pages kept. Under a driver the engine
  // keeps its own drawing policy: its snapshot, which the driver's
  // screenshot is, never answers in software drawing on this WebKit.
  if (!options_.automation) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_page_cache(settings.get(), FALSE);
  webkit_settings_set_enable_webgl(settings.get(), FALSE);
  webkit_settings_set_enable_webaudio(settings.get(), FALSE);
  webkit_settings_set_enable_media(settings.get(), FALSE);
  webkit_settings_set_enable_media_stream(settings.get(), FALSE);
  webkit_settings_set_enable_mediasource(settings.get(), FALSE);
  webkit_settings_set_enable_encrypted_media(settings.get(), FALSE);

  // Every window after the first shares the first one's web process: one
  // engine instance for all the app's pages rather than one each.
  WebKitWebView* related = pages_.empty() ? nullptr : pages_.front()->view;
  page->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                   page->content.get(), "settings", settings.get(), "is-controlled-by-automation",
                   options_.automation ? TRUE : FALSE,
                   related != nullptr ? "related-view" : nullptr, related, nullptr));
  g_signal_connect(page->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(page->view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(page->view, "load-changed", G_CALLBACK(on_load_changed), this);
  if (config.background) {
    const GdkRGBA bg{config.background->red / 255.0, config.background->green / 255.0,
                     config.background->blue / 255.0, config.background->alpha / 255.0};
    webkit_web_view_set_background_color(page->view, &bg);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  page->window = window;
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, std::string(config.title).c_str());
  gtk_window_set_default_size(w, static_cast<int>(config.width), static_cast<int>(config.height));
  GdkGeometry geometry{};
  geometry.min_width = static_cast<int>(config.min_width);
  geometry.min_height = static_cast<int>(config.min_height);
  gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_deletable(w, config.closable);
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_keep_above(w, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, config.skip_taskbar);
  if (config.visible_on_all_workspaces) gtk_window_stick(w);
  gtk_window_set_accept_focus(w, config.focusable);
  gtk_window_set_focus_on_map(w, config.focus);
  if (config.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, visual);
    }
    gtk_widget_set_app_paintable(window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(page->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page->view));
  gtk_widget_show(GTK_WIDGET(page->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

  {
    std::lock_guard lock(mu_);
    generations_[page->label] = 0;
  }
  Page& built = *page;
  pages_.push_back(std::move(page));
  webkit_web_view_load_uri(built.view, page_address(config.url).c_str());
  trace_window(built, config.visible ? "built" : "built hidden");
  if (config.visible) do_show(built);
}

void Backend::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (uri == nullptr || path == nullptr || !is_app_address(uri)) return not_found(request);
  const std::string key = asset_key(path);
  auto bytes = options_.assets->get(key);
  auto type = options_.assets->content_type(key);
  if (!bytes || !type) return not_found(request);

  const gsize size = bytes->size();
  // The stream reads the page's bytes in place; they go when it is done.
  auto* held = new std::string(std::move(*bytes));
  const auto data = Bytes::adopt(g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(data.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(*type).c_str());
  auto headers = Headers::adopt(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  if (key.ends_with(".html")) {
    const auto hashes = options_.assets->csp_hashes(key);
    const std::string policy = config::page_policy(context_->security_policy, hashes);
    soup_message_headers_append(headers.get(), "Content-Security-Policy", policy.c_str());
  }
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace platform::gtk
