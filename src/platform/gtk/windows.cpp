// Windows by label: show, hide, unminimize, focus and their state, close
// requests handed to the application, and the end of a window.
#include <algorithm>

#include "common/diag.h"
#include "platform/gtk/backend.h"
#include "platform/gtk/x11.h"
#include "rt/rt.h"

namespace platform::gtk {

Backend::Page* Backend::find_page(std::string_view label) const {
  for (const auto& p : pages_) {
    if (p->label == label) return p.get();
  }
  return nullptr;
}

Backend::Page* Backend::find_page(WebKitUserContentManager* manager) const {
  for (const auto& p : pages_) {
    if (p->content.get() == manager) return p.get();
  }
  return nullptr;
}

Backend::Page* Backend::find_page(WebKitWebView* view) const {
  for (const auto& p : pages_) {
    if (p->view == view) return p.get();
  }
  return nullptr;
}

Backend::Page* Backend::find_page(GtkWindow* window) const {
  for (const auto& p : pages_) {
    if (GTK_WINDOW(p->window) == window) return p.get();
  }
  return nullptr;
}

WebKitWebView* Backend::view(std::string_view label) const {
  Page* p = find_page(label);
  return p ? p->view : nullptr;
}

GtkWindow* Backend::window(std::string_view label) const {
  Page* p = find_page(label);
  return p ? GTK_WINDOW(p->window) : nullptr;
}

bool Backend::has_window(std::string_view label) {
  if (on_main_thread()) return find_page(label) != nullptr;
  std::lock_guard lock(mu_);
  return generations_.contains(label);
}

void Backend::window_op(std::string_view label, void (Backend::*op)(Page&)) {
  if (!on_main_thread()) {
    post([weak = weak_from_this(), label = std::string(label), op] {
      if (auto self = weak.lock()) self->window_op(label, op);
    });
    return;
  }
  if (Page* page = find_page(label)) (this->*op)(*page);
}

void Backend::show(std::string_view label) {
  window_op(label, &Backend::do_show);
}
void Backend::hide(std::string_view label) {
  window_op(label, &Backend::do_hide);
}
void Backend::unminimize(std::string_view label) {
  window_op(label, &Backend::do_unminimize);
}
void Backend::focus(std::string_view label) {
  window_op(label, &Backend::do_focus);
}

void Backend::do_show(Page& page) {
  const bool was = gtk_widget_get_visible(page.window);
  gtk_widget_show(page.window);
  if (!was) trace_window(page, "shown");
}

void Backend::do_hide(Page& page) {
  const bool was = gtk_widget_get_visible(page.window);
  gtk_widget_hide(page.window);
  if (was) trace_window(page, "hidden");
}

void Backend::do_unminimize(Page& page) {
  gtk_window_deiconify(GTK_WINDOW(page.window));
}

void Backend::do_focus(Page& page) {
  const bool was = gtk_widget_get_visible(page.window);
  // With the X server's own time the window manager treats this as the
  // user's request (a second launch, the tray) and lets the window come to
  // the front.
  gtk_window_present_with_time(GTK_WINDOW(page.window), user_time(page.window));
  if (!was) trace_window(page, "shown");
}

Backend::Page* Backend::query_page(std::string_view label) const {
  if (!on_main_thread()) {
    diag::say("window {}: asked about off the main thread", label);
    return nullptr;
  }
  return find_page(label);
}

std::optional<bool> Backend::is_visible(std::string_view label) {
  Page* page = query_page(label);
  if (page == nullptr) return std::nullopt;
  return static_cast<bool>(gtk_widget_get_visible(page->window));
}

std::optional<bool> Backend::is_minimized(std::string_view label) {
  Page* page = query_page(label);
  if (page == nullptr) return std::nullopt;
  GdkWindow* gdk_window = gtk_widget_get_window(page->window);
  if (gdk_window == nullptr) return false;  // never shown
  return (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

std::optional<bool> Backend::is_focused(std::string_view label) {
  Page* page = query_page(label);
  if (page == nullptr) return std::nullopt;
  return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(page->window)));
}

bool Backend::on_close_request(Page& page) {
  WindowEvent event{.kind = WindowEvent::Kind::CloseRequested};
  if (hooks_.on_window_event) {
    rt::guarded("close request", [&] { hooks_.on_window_event(page.label, event); });
  }
  return event.prevent_close;
}

void Backend::on_destroyed(Page& page) {
  const std::string label = page.label;
  {
    std::lock_guard lock(mu_);
    generations_.erase(label);
    std::erase_if(channels_, [&](const auto& c) { return std::get<0>(c.first) == label; });
  }
  std::erase_if(pages_, [&](const auto& p) { return p.get() == &page; });
}

void Backend::trace_window(const Page& page, std::string_view what) {
  // Only a test run under a driver sees these: it checks that the window
  // starts hidden and is shown by the program.
  if (options_.automation) diag::say("window {}: {}", page.label, what);
}

}  // namespace platform::gtk
