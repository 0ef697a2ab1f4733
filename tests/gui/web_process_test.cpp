// The web engine's processes: a page whose process ends comes back after a
// wait, a page that keeps ending is reported instead of reloaded for ever,
// the program outlives a process killed as it starts, the window is the
// page's colour before the page draws, and a stop leaves no process of the
// engine behind.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "fixture.h"
#include "platform/gtk/processes.h"

namespace gui_test {
namespace {

using testing::HasSubstr;

// The web content processes of this test (the network process stays).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  for (const auto& p : platform::gtk::live_descendants()) {
    if (p.name.starts_with("WebKitWebProces")) out.push_back(p.pid);
  }
  return out;
}

// Counts the loads of a view that finish.
struct Loads {
  int finished = 0;
  explicit Loads(WebKitWebView* view) {
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) ++static_cast<Loads*>(data)->finished;
                     }),
                     this);
    view_ = view;
  }
  ~Loads() { g_signal_handlers_disconnect_by_data(view_, this); }
  WebKitWebView* view_;
};

// The message dialogs on screen.
std::vector<GtkMessageDialog*> messages() {
  std::vector<GtkMessageDialog*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      out.push_back(GTK_MESSAGE_DIALOG(l->data));
    }
  }
  g_list_free(all);
  return out;
}

std::string message_text(GtkMessageDialog* dialog) {
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  return platform::gtk::take_chars(text);
}

class WebProcess : public Gui {
 protected:
  // Kills the page's web process and waits until it is gone.
  void kill_web_process() {
    const auto pids = web_processes();
    ASSERT_EQ(pids.size(), 1u) << "one web process serves the app's pages";
    ASSERT_EQ(::kill(pids[0], SIGKILL), 0);
    ASSERT_TRUE(pump_until([&] {
      const auto now = web_processes();
      return std::find(now.begin(), now.end(), pids[0]) == now.end();
    }));
  }
};

TEST_F(WebProcess, AKilledWebProcessBringsThePageBackAfterAWait) {
  start({.recovery = {.wait = 1s}});
  wait_ready();
  js("window.before = true;");
  Loads loads(backend().view("main"));

  testing::internal::CaptureStderr();
  kill_web_process();
  // Not at once: a process that dies as it starts is not started again in
  // a tight loop.
  pump_until([] { return false; }, 400ms);
  EXPECT_EQ(loads.finished, 0) << "reloaded without waiting";
  ASSERT_TRUE(pump_until([&] { return loads.finished >= 1; })) << "the page was not reloaded";
  const std::string err = testing::internal::GetCapturedStderr();
  wait_ready();
  EXPECT_EQ(js("return window.before === undefined;").as_bool(), true) << "a new document";
  EXPECT_EQ(err, "web: the page's process crashed; reloading the page in 1000 ms\n");
  EXPECT_TRUE(messages().empty());
  // The new page works as the old one did.
  EXPECT_EQ(json::to_string(call("echo", R"({"n":1})")), R"({"ok":{"n":1}})");
}

TEST_F(WebProcess, APageThatKeepsEndingIsReportedAfterAFewTriesNotReloadedInALoop) {
  start({.hooks = {.notice_text =
                       [](platform::Notice notice) {
                         return notice == platform::Notice::PageKeepsEnding
                                    ? std::string("It keeps ending.")
                                    : std::string("?");
                       }},
         .recovery = {.wait = 20ms, .again_within = 20s, .tries = 3}});
  wait_ready();
  Loads loads(backend().view("main"));
  testing::internal::CaptureStderr();
  for (int reload = 1; reload <= 3; ++reload) {
    kill_web_process();
    ASSERT_TRUE(pump_until([&] { return loads.finished >= reload; }));
    wait_ready();
  }
  kill_web_process();
  ASSERT_TRUE(pump_until([] { return !messages().empty(); })) << "no message was shown";
  pump_until([] { return false; }, 1s);
  EXPECT_EQ(loads.finished, 3) << "the page was reloaded again";
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "web: the page's process crashed; reloading the page in 20 ms\n"
            "web: the page's process crashed; reloading the page in 40 ms\n"
            "web: the page's process crashed; reloading the page in 80 ms\n"
            "web: the page's process crashed; it ended again at once, so the user is told\n");
  const auto shown = messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(message_text(shown[0]), "It keeps ending.");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(shown[0])), backend().window("main"));

  // Once the user has read it, the page gets one more try.
  gtk_dialog_response(GTK_DIALOG(shown[0]), GTK_RESPONSE_CLOSE);
  ASSERT_TRUE(pump_until([&] { return loads.finished >= 4; }));
  wait_ready();
  EXPECT_TRUE(messages().empty());
}

TEST_F(WebProcess, TheMainWindowIsThePagesColourBeforeThePageDraws) {
  start();
  GtkWindow* w = backend().window("main");
  ASSERT_NE(w, nullptr);
  GdkRGBA window_colour{};
  GdkRGBA* got = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(w)), GTK_STATE_FLAG_NORMAL,
                        "background-color", &got, nullptr);
  ASSERT_NE(got, nullptr);
  window_colour = *got;
  gdk_rgba_free(got);
  const GdkRGBA black{0, 0, 0, 1};
  EXPECT_TRUE(gdk_rgba_equal(&window_colour, &black)) << gdk_rgba_to_string(&window_colour);
  GdkRGBA view_colour{};
  webkit_web_view_get_background_color(backend().view("main"), &view_colour);
  EXPECT_TRUE(gdk_rgba_equal(&view_colour, &black)) << gdk_rgba_to_string(&view_colour);
}

TEST_F(WebProcess, AStopLeavesNoProcessOfTheEngineBehind) {
  start();
  wait_ready();
  ASSERT_FALSE(platform::gtk::live_descendants().empty());
  testing::internal::CaptureStderr();
  backend().quit_cleanly(false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "quit: asked to stop\n");
  EXPECT_TRUE(platform::gtk::live_descendants().empty());
}

// The program under test in a process of its own (page_child), its loop
// run as the application runs it; the engine's processes are killed from
// outside, as a user or the system would.
class Program {
 public:
  Program() {
    const std::string out = (dir_ / "out").string();
    const std::string data = (dir_ / "data").string();
    const std::string runtime = (dir_ / "run").string();
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execl(PAGE_CHILD, PAGE_CHILD, data.c_str(), runtime.c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~Program() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Its engine processes end with their parent's sockets.
    until([] { return web_processes().empty(); }, 5s);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Whether it still runs; otherwise how it ended.
  std::string state() {
    if (ended_.empty()) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = WIFSIGNALED(status) ? fmt::format("killed by {}", strsignal(WTERMSIG(status)))
                                     : fmt::format("exited with {}", WEXITSTATUS(status));
      }
    }
    return ended_.empty() ? "running" : ended_;
  }
  std::string output() const { return testing_support::read_file(dir_ / "out"); }
  // How many loads of the main page finished.
  int loads() const {
    const std::string text = output();
    int n = 0;
    for (size_t at = text.find("loaded\n"); at != std::string::npos;
         at = text.find("loaded\n", at + 1)) {
      ++n;
    }
    return n;
  }

  // Polls `done` (every millisecond, so a new process is caught as it
  // starts) until it holds or the time is up.
  static bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

 private:
  testing_support::TempDir dir_;
  pid_t pid_ = -1;
  std::string ended_;
};

bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// A web process killed while it starts (before it has told the engine its
// process id, at once) or soon after, ten times each: the program lives on
// and its page comes back every time.
TEST(WebProcessDeath, TheProgramOutlivesAWebProcessKilledAsItStarts) {
  if (!has_display()) GTEST_SKIP() << "no display";
  Program program;
  ASSERT_TRUE(Program::until([&] { return program.loads() >= 1; })) << program.output();
  for (const auto delay : {0ms, 150ms, 500ms}) {
    for (int run = 0; run < 10; ++run) {
      SCOPED_TRACE(fmt::format("killed {} ms after it started, run {}", delay.count(), run));
      // Past the page program's window for a quick repeat: each run starts
      // from a page that came back.
      std::this_thread::sleep_for(350ms);
      pid_t old = 0;
      ASSERT_TRUE(Program::until([&] {
        const auto now = web_processes();
        old = now.size() == 1 ? now[0] : 0;
        return old != 0;
      }));
      const int loads = program.loads();
      ASSERT_EQ(::kill(old, SIGKILL), 0);
      pid_t replacement = 0;
      ASSERT_TRUE(Program::until([&] {
        for (pid_t p : web_processes()) {
          if (p != old) replacement = p;
        }
        return replacement != 0;
      }));
      std::this_thread::sleep_for(delay);
      ::kill(replacement, SIGKILL);
      // The page comes back in a third process (the replacement may have
      // loaded it before it was killed).
      int before_third = 0;
      ASSERT_TRUE(Program::until([&] {
        before_third = program.loads();
        const auto now = web_processes();
        return std::ranges::any_of(now, [&](pid_t p) { return p != old && p != replacement; }) ||
               program.state() != "running";
      })) << program.output();
      ASSERT_TRUE(Program::until([&] {
        return program.loads() > before_third || program.state() != "running";
      })) << program.output();
      ASSERT_EQ(program.state(), "running") << program.output();
      EXPECT_GT(program.loads(), loads);
    }
    if (delay == 0ms) {
      EXPECT_THAT(program.output(), HasSubstr("ended as it started"))
          << "no kill came before the process told its id";
    }
  }
}

TEST(WebProcessDeath, TheProgramOutlivesItsFirstWebProcessKilledAtOnce) {
  if (!has_display()) GTEST_SKIP() << "no display";
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(fmt::format("run {}", run));
    Program program;
    pid_t first = 0;
    ASSERT_TRUE(Program::until([&] {
      const auto now = web_processes();
      first = now.empty() ? 0 : now[0];
      return first != 0;
    }));
    ::kill(first, SIGKILL);
    ASSERT_TRUE(Program::until([&] {
      return program.loads() >= 1 || program.state() != "running";
    })) << program.output();
    ASSERT_EQ(program.state(), "running") << program.output();
  }
}

}  // namespace
}  // namespace gui_test
