/*
 * Wraps each page's web view in a GTK toplevel window and keeps the pages in one vector that owns
 * them. A page enters the vector in add and leaves it when GTK reports its window destroyed, or at
 * teardown. Close requests and destruction arrive as signals that carry the Windows object as
 * their data; they are matched back to a page by widget pointer and handed to the caller's
 * callbacks. Teardown disconnects the handlers before it destroys a window, so those callbacks
 * stay silent then.
 */
#include "platform/gtk/windows.h"

#include <fmt/format.h>

#include "common/diag.h"
#include "platform/gtk/x11.h"

namespace platform::gtk {

struct Windows::Signals {
  // TRUE stops GTK's default answer to delete-event, which is to destroy the window. FALSE lets
  // that go ahead, and the destroy signal then leads to destroyed(). With no callback set the
  // window closes.
  static gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    auto& self = *static_cast<Windows*>(data);
    for (const auto& p : self.pages_) {
      if (p->window == window) {
        return self.events_.close_requested && self.events_.close_requested(*p) ? TRUE : FALSE;
      }
    }
    return FALSE;
  }

  static void on_destroy(GtkWidget* window, gpointer data) {
    static_cast<Windows*>(data)->destroyed(GTK_WINDOW(window));
  }
};

namespace {

// The window's own background, before and under its page: the page's colour
// from the first frame, never the toolkit theme's.
void paint_background(GtkWidget* window, const config::Rgba& colour) {
  auto css = adopt(gtk_css_provider_new());
  // Doubled braces are fmt's escape for literal ones. CSS wants alpha from 0 to 1, so 128 is
  // written as 0.502.
  const std::string rule = fmt::format("window {{ background-color: rgba({},{},{},{:.3f}); }}",
                                       colour.red, colour.green, colour.blue, colour.alpha / 255.0);
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  // A provider added to one widget's style context styles that widget alone, so the page's view
  // inside is not affected. The context keeps its own reference to the provider.
  gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

Windows::Windows(Events events, bool trace) : events_(std::move(events)), trace_(trace) {}

Windows::~Windows() {
  // Must come first: with on_destroy still connected, the destroy calls below would re-enter
  // destroyed() and report each window as gone.
  disconnect({this});
  while (!pages_.empty()) {
    // Saved before the pop, which frees the page that holds the pointer.
    GtkWidget* window = pages_.back()->window;
    pages_.pop_back();
    gtk_widget_destroy(window);
  }
}

// Matches handlers by their data pointer alone, so an owner must be the same pointer that was
// given when connecting. View, content manager and window are covered for each page still held.
void Windows::disconnect(std::initializer_list<const void*> owners) {
  for (const auto& p : pages_) {
    for (const void* owner : owners) {
      auto* data = const_cast<void*>(owner);
      g_signal_handlers_disconnect_by_data(p->view, data);
      g_signal_handlers_disconnect_by_data(p->content.get(), data);
      g_signal_handlers_disconnect_by_data(p->window, data);
    }
  }
}

Page& Windows::add(std::unique_ptr<Page> page, const config::WindowConfig& config) {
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
  // Transparency wins over a background colour when both are configured. The visual has to be set
  // before the window is realized, hence before show() below; where the screen has no RGBA visual
  // the default one stays.
  if (config.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, visual);
    }
    gtk_widget_set_app_paintable(window, TRUE);
  } else if (config.background) {
    paint_background(window, *config.background);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page->view));
  // Showing a GTK window does not show its children, so the view is made visible here, even for a
  // window that is built hidden.
  gtk_widget_show(GTK_WIDGET(page->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(Signals::on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(Signals::on_destroy), this);

  // Taken before the move. The page stays at its heap address, so the reference survives the move
  // and later growth of the vector.
  Page& built = *page;
  pages_.push_back(std::move(page));
  trace(built, config.visible ? "built" : "built hidden");
  if (config.visible) show(built);
  return built;
}

void Windows::destroyed(GtkWindow* window) {
  auto it = std::find_if(pages_.begin(), pages_.end(),
                         [&](const auto& p) { return GTK_WINDOW(p->window) == window; });
  if (it == pages_.end()) return;
  // Copied because the erase frees the page, and the callback still needs the label.
  const std::string label = (*it)->label;
  // Erased before the callback runs, so a lookup of this window from inside it no longer finds the
  // page.
  pages_.erase(it);
  if (events_.gone) events_.gone(label);
}

Page* Windows::find(std::string_view label) const {
  for (const auto& p : pages_) {
    if (p->label == label) return p.get();
  }
  return nullptr;
}

Page* Windows::find(WebKitUserContentManager* content) const {
  for (const auto& p : pages_) {
    if (p->content.get() == content) return p.get();
  }
  return nullptr;
}

Page* Windows::find(WebKitWebView* view) const {
  for (const auto& p : pages_) {
    if (p->view == view) return p.get();
  }
  return nullptr;
}

Page* Windows::first() const {
  return pages_.empty() ? nullptr : pages_.front().get();
}

// Traces only a change from hidden to visible; showing a visible window again adds no line.
void Windows::show(Page& page) {
  const bool was = gtk_widget_get_visible(page.window);
  gtk_widget_show(page.window);
  if (!was) trace(page, "shown");
}

void Windows::hide(Page& page) {
  const bool was = gtk_widget_get_visible(page.window);
  gtk_widget_hide(page.window);
  if (was) trace(page, "hidden");
}

void Windows::unminimize(Page& page) {
  gtk_window_deiconify(GTK_WINDOW(page.window));
}

void Windows::focus(Page& page) {
  const bool was = gtk_widget_get_visible(page.window);
  // With the X server's own time the window manager treats this as the
  // user's request (a second launch, the tray) and lets the window come to
  // the front.
  gtk_window_present_with_time(GTK_WINDOW(page.window), user_time(page.window));
  // Presenting also shows a hidden window, so this path traces the same change as show().
  if (!was) trace(page, "shown");
}

bool Windows::visible(const Page& page) {
  return gtk_widget_get_visible(page.window);
}

bool Windows::minimized(const Page& page) {
  GdkWindow* gdk_window = gtk_widget_get_window(page.window);
  if (gdk_window == nullptr) return false;  // never shown
  return (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool Windows::focused(const Page& page) {
  return gtk_window_is_active(GTK_WINDOW(page.window));
}

void Windows::trace(const Page& page, std::string_view what) const {
  if (trace_) diag::say("window {}: {}", page.label, what);
}

}  // namespace platform::gtk
