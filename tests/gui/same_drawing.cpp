// Whether the desktop's own web engine draws each pair of pages alike.
//
//   same_drawing <style sheet> <folder>
//
// The folder holds pairs "<name>.streamed.html" and "<name>.full.html": an
// answer as it was drawn while it streamed, and its full render. The page
// tests check the pair in Chromium; this checks it in WebKitGTK, which the
// application really draws with and which does not take every style rule
// the same way. Prints one line per pair and exits 1 when any pair differs.
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives nullopt only when the file cannot be opened; an empty file comes back as an empty string
// and is still drawn.
std::optional<std::string> read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The size takes part in the comparison, so a 2x8 and a 4x4 picture differ even if their bytes are
// the same.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;  // rows without their padding
  bool operator==(const Shot&) const = default;
};

// The state of one draw() call, handed as the user data through load_changed, take_snapshot and
// snapshot_done. A failure sets both failed and done, so that done alone ends the wait.
struct Run {
  WebKitWebView* view = nullptr;
  std::optional<Shot> shot;
  bool failed = false;
  bool done = false;
};

// Takes the finished snapshot and copies its pixels into the Run, or records the failure there.
void snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface == nullptr) {
    std::fprintf(stderr, "same_drawing: no snapshot: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
    run->failed = true;
  } else {
    // Cairo may still hold pending drawing; it has to be flushed before the pixel memory is read
    // directly.
    cairo_surface_flush(surface);
    Shot shot{cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface), {}};
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data_at = cairo_image_surface_get_data(surface);
    // Rows start stride bytes apart, but only width * 4 of them are pixels: a 900 pixel row gives
    // 3600 bytes. The rest is padding, whose content could make equal pictures compare unequal.
    for (int y = 0; y < shot.height; ++y)
      shot.pixels.insert(shot.pixels.end(), data_at + y * stride,
                         data_at + y * stride + shot.width * 4);
    run->shot = std::move(shot);
    cairo_surface_destroy(surface);
  }
  run->done = true;
}

// Runs once from the timer. The region is the full document, so content below the 900 pixel view
// is compared too.
gboolean take_snapshot(gpointer data) {
  auto* run = static_cast<Run*>(data);
  webkit_web_view_get_snapshot(run->view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshot_done, run);
  return G_SOURCE_REMOVE;
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A moment for the layout to settle before the picture is taken.
  if (event == WEBKIT_LOAD_FINISHED) g_timeout_add(200, take_snapshot, data);
}

// Turns the engine's callbacks into a plain call: it starts the load, then runs the main loop here
// until snapshot_done sets done. Nullopt means a failed snapshot or a timeout, since the shot is
// then still empty.
std::optional<Shot> draw(WebKitWebView* view, const std::string& style, const std::string& body) {
  Run run{.view = view};
  const gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), &run);
  // The body rule comes after the style sheet, so it wins over an equally specific rule there and
  // both pages start from the same margin and colours.
  const std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><style>" + style +
      "\nbody { margin: 0; background: #fff; color: #000; }</style></head><body>" + body +
      "</body></html>";
  webkit_web_view_load_html(view, page.c_str(), "about:blank");
  const gint64 until = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (!run.done && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
  // The view is used again for the next page, and this handler points at the local run, so it must
  // not stay connected.
  g_signal_handler_disconnect(view, handler);
  if (!run.done) std::fprintf(stderr, "same_drawing: the page was not drawn within 30 s\n");
  return run.failed ? std::nullopt : run.shot;
}

}  // namespace

// Exits 0 when every pair matches, 1 when some pair differs, lacks a page or could not be drawn,
// and 2 when there is nothing to compare or the arguments or style sheet are unusable.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: same_drawing <style sheet> <folder>\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  const auto style = read(argv[1]);
  if (!style) {
    std::fprintf(stderr, "same_drawing: cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code given, a folder that cannot be opened yields no entries instead of
  // throwing; ec is checked after the loop.
  for (const auto& entry : fs::directory_iterator(argv[2], ec)) {
    const std::string file = entry.path().filename().string();
    const std::string tail = ".streamed.html";
    // "list.streamed.html" gives "list". The strict comparison leaves out a file called just
    // ".streamed.html", which has no name before the ending.
    if (file.size() > tail.size() && file.ends_with(tail))
      names.push_back(file.substr(0, file.size() - tail.size()));
  }
  // Directory order is unspecified; sorting keeps the report in the same order from run to run.
  std::sort(names.begin(), names.end());
  if (ec || names.empty()) {
    std::fprintf(stderr, "same_drawing: no pairs in %s\n", argv[2]);
    return 2;
  }

  // An offscreen window lets the view be laid out and drawn without appearing on the desktop.
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 900);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_widget_set_size_request(GTK_WIDGET(view), 900, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  int differ = 0;
  for (const auto& name : names) {
    const fs::path folder = argv[2];
    const auto streamed = read(folder / (name + ".streamed.html"));
    const auto full = read(folder / (name + ".full.html"));
    if (!streamed || !full) {
      std::printf("%s: a page of the pair is missing\n", name.c_str());
      ++differ;
      continue;
    }
    // Both pages go through the same view with the same style sheet, so width and settings cannot
    // cause a difference.
    const auto a = draw(view, *style, *streamed);
    const auto b = draw(view, *style, *full);
    if (!a || !b) {
      std::printf("%s: not drawn\n", name.c_str());
      ++differ;
      continue;
    }
    // The match is exact: one differing byte in one pixel is enough to fail the pair.
    const bool same = *a == *b;
    std::printf("%s: streamed %dx%d, full render %dx%d: %s\n", name.c_str(), a->width, a->height,
                b->width, b->height, same ? "the same" : "DIFFERENT");
    if (!same) ++differ;
  }
  gtk_widget_destroy(window);
  return differ == 0 ? 0 : 1;
}
