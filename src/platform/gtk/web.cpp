#include "platform/gtk/web.h"

#include <libsoup/soup.h>

#include <algorithm>

#include "common/diag.h"
#include "platform/gtk/launch_guard.h"
#include "platform/gtk/pages.h"

namespace platform::gtk {

namespace {

// The response to a path outside the asset set.
void not_found(WebKitURISchemeRequest* request) {
  static constexpr std::string_view kText = "Not found";
  auto stream = adopt(g_memory_input_stream_new_from_data(kText.data(), kText.size(), nullptr));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), kText.size()));
  webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string_view reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended";
  }
  return "ended";
}

void to_rgba(const config::Rgba& c, GdkRGBA& out) {
  out = {c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
}

}  // namespace

struct Web::Signals {
  // The engine may keep the context, and ask for pages, after this is gone.
  struct Served {
    const Web* web;
  };
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    const Web* web = static_cast<Served*>(data)->web;
    if (web == nullptr) return not_found(request);
    web->serve(request);
  }
  static void forget_served(gpointer data) { delete static_cast<Served*>(data); }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && is_app_address(uri)) return FALSE;  // the default: go ahead
        // A dropped file, a link or a script that would put some other
        // address in place of the app's own page.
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

  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
    static_cast<Web*>(data)->process_ended(view, reason);
  }

  static void view_gone(GtkWidget* view, gpointer data) {
    auto& all = static_cast<Web*>(data)->recovery_;
    const auto it = all.find(WEBKIT_WEB_VIEW(view));
    if (it == all.end()) return;
    if (it->second.timer != 0) g_source_remove(it->second.timer);
    all.erase(it);
  }

  struct Pending {
    Web* web;
    WebKitWebView* view;
  };
  static gboolean reload_due(gpointer data) {
    const auto* pending = static_cast<Pending*>(data);
    auto& r = pending->web->recovery_[pending->view];
    r.timer = 0;
    r.reloaded = std::chrono::steady_clock::now();
    pending->web->reload(pending->view);
    return G_SOURCE_REMOVE;
  }
  static void forget_pending(gpointer data) { delete static_cast<Pending*>(data); }

  struct Told {
    Web* web;
    Object<WebKitWebView> view;
  };
  static void message_answered(GtkDialog* dialog, gint, gpointer data) {
    gtk_widget_destroy(GTK_WIDGET(dialog));
    const std::unique_ptr<Told> told(static_cast<Told*>(data));
    // The user has read it: one more try, theirs.
    told->web->reload(told->view.get());
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                 gpointer data) {
    const auto info = AppInfoRef::adopt(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), "Quillory");
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
  }

  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    const auto& self = *static_cast<const Web*>(data);
    return self.setup_.automation_view ? self.setup_.automation_view() : nullptr;
  }
};

Web::Web(Setup setup) : setup_(std::move(setup)) {
  // The pages keep nothing on disk: no cookies, storage or cache. Under a
  // driver the context keeps the engine's usual folders (the test run's own
  // temporary ones), because an ephemeral page's console never reaches
  // standard output, where the test harness reads it.
  //
  // The engine is set up for what the app is, a viewer of its own few
  // local pages: its cache is sized for a few documents, not for browsing
  // the web. Its memory-pressure settings are left at the engine's own:
  // measured with the app idle and with a large game file loaded, a low
  // limit did not lower the web process's memory, which stays well below
  // any limit worth setting.
  context_ = adopt(WEBKIT_WEB_CONTEXT(g_object_new(
      WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
      setup_.automation ? nullptr : adopt(webkit_website_data_manager_new_ephemeral()).get(),
      nullptr)));
  WebKitWebContext* ctx = context_.get();
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  const std::string scheme(SCHEME);
  auto* served = new Signals::Served{this};
  served_ = served;
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), Signals::serve, served,
                                         Signals::forget_served);
  // Secure: a secure context (module scripts, crypto.randomUUID). CORS: the
  // page's crossorigin module scripts load from the scheme.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (setup_.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(Signals::automation_started), this);
  }
  launch_guard::watch(this, [this] { launch_failed(); });
}

Web::~Web() {
  launch_guard::unwatch(this);
  for (auto& [view, r] : recovery_) {
    if (r.timer != 0) g_source_remove(r.timer);
  }
  static_cast<Signals::Served*>(served_)->web = nullptr;
  g_signal_handlers_disconnect_by_data(context_.get(), this);
}

WebKitWebView* Web::new_view(const config::WindowConfig& config, WebKitUserContentManager* content,
                             WebKitWebView* related) {
  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), setup_.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  // Under a driver the console goes to standard output, where the test
  // harness looks for errors.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), setup_.automation);
  // The pages hold no 3D, video or sound, and are never navigated back to:
  // drawn in software without a compositor, with none of the machinery for
  // media, and no copies of earlier pages kept. Under a driver the engine
  // keeps its own drawing policy: its snapshot, which the driver's
  // screenshot is, never answers in software drawing on this WebKit.
  if (!setup_.automation) {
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

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content,
      "settings", settings.get(), "is-controlled-by-automation", setup_.automation ? TRUE : FALSE,
      related != nullptr ? "related-view" : nullptr, related, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(Signals::decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(Signals::create), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Signals::process_ended), this);
  g_signal_connect(view, "destroy", G_CALLBACK(Signals::view_gone), this);
  recovery_[view] = {.address = page_address(config.url)};
  GdkRGBA background{0, 0, 0, 0};  // a transparent window shows what lies behind
  if (config.background && !config.transparent) to_rgba(*config.background, background);
  if (config.background || config.transparent) {
    webkit_web_view_set_background_color(view, &background);
  }
  return view;
}

void Web::serve(WebKitURISchemeRequest* request) const {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (uri == nullptr || path == nullptr || !is_app_address(uri)) return not_found(request);
  const std::string key = asset_key(path);
  auto bytes = setup_.assets->get(key);
  auto type = setup_.assets->content_type(key);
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
    const auto hashes = setup_.assets->csp_hashes(key);
    const std::string policy = config::page_policy(setup_.context->security_policy, hashes);
    soup_message_headers_append(headers.get(), "Content-Security-Policy", policy.c_str());
  }
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void Web::process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
  // An empty view, left as it is, would stay blank for good. It is brought
  // back after a wait: a process that dies as it starts is not started again
  // at once, over and over.
  const auto now = std::chrono::steady_clock::now();
  Recovery& r = recovery_[view];
  if (r.timer != 0) return;  // already on its way back
  const PageRecovery& rules = setup_.recovery;
  const bool again = r.reloaded && now - *r.reloaded < rules.again_within;
  r.repeats = again ? r.repeats + 1 : 0;
  if (r.repeats >= rules.tries) {
    diag::say("web: the page's process {}; it ended again at once, so the user is told",
              reason_text(reason));
    r.reloaded.reset();
    r.repeats = 0;
    return tell_and_wait(view);
  }
  const auto wait = rules.wait * (1 << std::min(r.repeats, 16));
  diag::say("web: the page's process {}; reloading the page in {} ms", reason_text(reason),
            wait.count());
  r.timer =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), Signals::reload_due,
                         new Signals::Pending{this, view}, Signals::forget_pending);
}

void Web::reload(WebKitWebView* view) {
  // Loaded afresh from its address: a page whose first load never got
  // going has nothing to reload.
  const auto it = recovery_.find(view);
  if (it != recovery_.end()) webkit_web_view_load_uri(view, it->second.address.c_str());
}

void Web::launch_failed() {
  // The engine waits for that launch for good: its process is ended through
  // the engine, which then reports the page's process as ended.
  for (auto& [view, r] : recovery_) {
    if (r.timer == 0) webkit_web_view_terminate_web_process(view);
  }
}

void Web::tell_and_wait(WebKitWebView* view) {
  // Without the application's words there is nothing to show, and the page
  // stays as it is rather than be reloaded in a loop.
  if (setup_.hooks == nullptr || !setup_.hooks->notice_text) return;
  const std::string text = setup_.hooks->notice_text(Notice::PageKeepsEnding);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* dialog = gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                             GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", text.c_str());
  auto* told = new Signals::Told{this, adopt(WEBKIT_WEB_VIEW(g_object_ref(view)))};
  g_signal_connect(dialog, "response", G_CALLBACK(Signals::message_answered), told);
  gtk_widget_show(dialog);
}

}  // namespace platform::gtk
