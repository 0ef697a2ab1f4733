// The pages in the real engine: served from the asset set under the
// security policy, kept on the app's own addresses, and talking to the
// application through calls, events and channels.
#include <gmock/gmock.h>

#include <thread>

#include "fixture.h"

namespace gui_test {
namespace {

using testing::ElementsAre;

TEST_F(Gui, PagesComeFromTheAssetSetUnderThePolicy) {
  start();
  wait_ready();
  EXPECT_EQ(js("return location.href;").as_string(), "quillory://localhost/index.html");
  EXPECT_EQ(js("return document.title;").as_string(), "Main page");
  EXPECT_EQ(js("return window.isSecureContext && typeof crypto.randomUUID();").as_string(),
            "string");
  // Scripts: the module from the app's origin and an inline script whose
  // hash is in the list run; any other inline script and eval do not.
  EXPECT_EQ(js("return window.hashedRan === true;").as_bool(), true);
  EXPECT_EQ(js("return window.inlineRan === undefined;").as_bool(), true);
  EXPECT_EQ(js("return window.evalRan;").as_bool(), false);

  const struct {
    std::string_view src;
    std::string_view outcome;
  } images[] = {
      {"/assets/dot-abc12345.svg", "loaded"},
      {"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='1' height='1'/%3E",
       "loaded"},
      // A foreign host is refused before any request leaves.
      {"http://127.0.0.1:9/pixel.png", "refused"},
      {"https://icons.elsewhere.example/pixel.png", "refused"},
      // Not in the set: the shell's 404.
      {"/assets/missing.svg", "failed"},
  };
  for (const auto& image : images) {
    SCOPED_TRACE(image.src);
    EXPECT_EQ(js(fmt::format("return await window.loadImage({});",
                             json::to_string(json::Value(image.src))))
                  .as_string(),
              image.outcome);
  }
  // Paths are looked up exactly.
  EXPECT_EQ(js("try { await import('/assets/PAGE-abc12345.js'); return 'loaded'; }"
               " catch { return 'failed'; }")
                .as_string(),
            "failed");
}

TEST_F(Gui, NavigationStaysOnTheAppsPages) {
  start();
  wait_ready();
  const struct {
    std::string_view script;
    std::string_view lands_on;
  } cases[] = {
      {"location.href = 'file:///etc/hostname';", "quillory://localhost/index.html"},
      {"location.href = 'https://quillory.example/';", "quillory://localhost/index.html"},
      {"location.href = 'about:blank';", "quillory://localhost/index.html"},
      {"location.href = '/other.html';", "quillory://localhost/other.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    js(fmt::format("{} return null;", c.script));
    // A refused navigation leaves nothing to wait for; give a real one the
    // time to land.
    pump_until([] { return false; }, 500ms);
    wait_ready();
    EXPECT_EQ(js("return location.href;").as_string(), c.lands_on);
  }
  // New windows are refused.
  auto count_windows = [] {
    GList* toplevels = gtk_window_list_toplevels();
    const unsigned n = g_list_length(toplevels);
    g_list_free(toplevels);
    return n;
  };
  const unsigned before = count_windows();
  EXPECT_EQ(js("return window.open('quillory://localhost/index.html') === null;").as_bool(), true);
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(count_windows(), before);
}

TEST_F(Gui, CallsAreAnsweredOnceWithAnEnvelope) {
  start();
  wait_ready();
  const struct {
    std::string_view command;
    std::string_view args;
    std::string_view envelope;
  } cases[] = {
      {"echo", R"({"text":"quotes \" and </script> and \u2028 and 😀","n":5,"f":5.5})",
       R"({"ok":{"f":5.5,"n":5,"text":"quotes \" and </script> and \u2028 and 😀"}})"},
      {"refuse", "{}", R"({"err":"No, thank you."})"},
      // A structured error reaches the page as the object it is.
      {"structured", "{}", R"({"err":{"kind":"auth","message":"Bad key."}})"},
      // Answered later from another thread.
      {"later", "{}", R"({"ok":"done"})"},
      {"no_such_command", "{}", R"({"err":"unknown-command|no_such_command|main|"})"},
      {"echo", "[1]", R"({"err":"bad-arguments|echo|main|they are not a JSON object"})"},
      {"echo", "null", R"({"err":"bad-arguments|echo|main|they are not a JSON object"})"},
      // Built-ins outside the grant are refused; granted ones the shell does
      // not offer are unknown.
      {"plugin:window|close", "{}", R"({"err":"not-granted|plugin:window|close|main|"})"},
      {"plugin:dialog|save", "{}", R"({"err":"not-granted|plugin:dialog|save|main|"})"},
      {"plugin:updater|check", "{}", R"({"err":"not-granted|plugin:updater|check|main|"})"},
      {"plugin:menu|new", "{}", R"({"err":"unknown-command|plugin:menu|new|main|"})"},
      {"plugin:event|listen", R"({"event":"x","handler":0})",
       R"({"err":"bad-arguments|plugin:event|listen|main|handler must be a whole number above 0"})"},
      {"plugin:dialog|open", R"({"options":{"directory":false}})",
       R"({"err":"one-folder-only|plugin:dialog|open|main|"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.command, c.args));
    const json::Value answer = call(c.command, c.args);
    auto expected = json::parse(c.envelope);
    ASSERT_TRUE(expected);
    EXPECT_EQ(json::to_string(answer), json::to_string(*expected));
  }
  // The application saw its own commands with the calling window; built-ins
  // never reach it.
  const auto calls = seen();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().command, "echo");
  EXPECT_EQ(calls.front().window, "main");
  for (const auto& s : calls) EXPECT_FALSE(s.command.starts_with("plugin:")) << s.command;

  // A message that is not a call at all.
  EXPECT_EQ(json::to_string(
                js("return JSON.parse(await window.webkit.messageHandlers.ipc.postMessage(5));")),
            R"({"err":"unreadable||main|"})");
}

TEST_F(Gui, EventsReachSubscribedPagesOnly) {
  start({.overlay = true});
  wait_ready("main");
  wait_ready("overlay");
  auto received = [&](std::string_view label) {
    std::vector<std::string> out;
    const json::Value texts = js("return window.received;", label);
    for (const auto& t : texts.as_array()) {
      out.emplace_back(*t.as_string());
    }
    return out;
  };
  auto settle = [&] { pump_until([] { return false; }, 300ms); };

  ASSERT_EQ(
      json::to_string(call("plugin:event|listen", R"({"event":"settings-changed","handler":1})")),
      R"({"ok":null})");
  // A second handler of the same page: the page still gets each event once.
  call("plugin:event|listen", R"({"event":"settings-changed","handler":2})");
  call("plugin:event|listen", R"({"event":"settings-changed","handler":1})", "overlay");
  backend().emit_all("wow-data-changed", "null");  // nobody listens
  const std::string payload = R"({"hotkey":"Ctrl+\"Q\"","note":"</script>\u2028😀"})";
  backend().emit_all("settings-changed", payload);
  ASSERT_TRUE(wait_js("window.received.length >= 1", "main"));
  ASSERT_TRUE(wait_js("window.received.length >= 1", "overlay"));
  settle();
  for (std::string_view label : {"main", "overlay"}) {
    SCOPED_TRACE(label);
    auto texts = received(label);
    ASSERT_EQ(texts.size(), 1u);
    auto message = json::parse(texts[0]);
    ASSERT_TRUE(message);
    EXPECT_EQ((*message)["event"].as_string(), "settings-changed");
    EXPECT_EQ(json::to_string((*message)["payload"]), json::to_string(*json::parse(payload)));
  }

  // emit_to reaches only the named window's page.
  backend().emit_to("overlay", "settings-changed", "2");
  ASSERT_TRUE(wait_js("window.received.length >= 2", "overlay"));
  settle();
  EXPECT_EQ(received("overlay").back(), R"({"event":"settings-changed","payload":2})");
  EXPECT_EQ(received("main").size(), 1u);

  // Once every subscription of a page has ended, nothing more arrives there.
  call("plugin:event|unlisten", R"({"event":"settings-changed","handler":1})");
  call("plugin:event|unlisten", R"({"event":"settings-changed","handler":2})");
  backend().emit_all("settings-changed", "3");
  ASSERT_TRUE(wait_js("window.received.length >= 3", "overlay"));
  settle();
  EXPECT_EQ(received("main").size(), 1u);

  // A payload that is not JSON is the sender's fault: it never reaches a
  // page (the diagnostic line says so).
  call("plugin:event|listen", R"({"event":"settings-changed","handler":3})");
  backend().emit_all("settings-changed", "{oops");
  backend().emit_all("settings-changed", "4");
  ASSERT_TRUE(wait_js("window.received.length >= 2", "main"));
  settle();
  EXPECT_EQ(received("main").back(), R"({"event":"settings-changed","payload":4})");
  EXPECT_EQ(received("main").size(), 2u);
}

TEST_F(Gui, ANewDocumentStartsWithoutSubscriptionsOrChannels) {
  start();
  wait_ready();
  call("plugin:event|listen", R"({"event":"update-ready","handler":1})");
  auto channel = backend().channel(*json::parse(R"({"channel":3})"), "main");
  ASSERT_TRUE(channel);
  webkit_web_view_reload(backend().view("main"));
  pump_until([] { return false; }, 300ms);
  wait_ready();
  backend().emit_all("update-ready", "null");
  auto sent = channel->send("1");
  ASSERT_FALSE(sent) << "a channel of the old document";
  EXPECT_EQ(sent.error(), platform::SendFailure::PageGone);
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(js("return window.received.length;").as_int(), 0);
}

TEST_F(Gui, ChannelMessagesArriveNumberedInOrder) {
  start();
  wait_ready();
  const struct {
    std::string_view arg;
    std::string_view window;
  } refused[] = {
      {R"({"channel":0})", "main"},
      {R"({"channel":-2})", "main"},
      {R"({"channel":"7"})", "main"},
      {R"({"channel":7,"extra":1})", "main"},
      {R"(7)", "main"},
      {R"({"channel":7})", "overlay"},  // no such page (not built)
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(fmt::format("{} {}", r.arg, r.window));
    EXPECT_FALSE(backend().channel(*json::parse(r.arg), r.window));
  }

  auto channel = backend().channel(*json::parse(R"({"channel":7})"), "main");
  ASSERT_TRUE(channel);
  std::thread sender([&] {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(channel->send(fmt::format(R"({{"n":{}}})", i)));
  });
  sender.join();
  // The same channel asked for again goes on numbering.
  auto again = backend().channel(*json::parse(R"({"channel":7})"), "main");
  ASSERT_TRUE(again->send(R"("last")"));
  EXPECT_EQ(again->send("not json").error(), platform::SendFailure::NotJson);
  ASSERT_TRUE(wait_js("window.received.length >= 21"));
  auto texts = js("return window.received;");
  ASSERT_EQ(texts.size(), 21u);
  for (int i = 0; i < 21; ++i) {
    SCOPED_TRACE(i);
    auto m = json::parse(*texts[i].as_string());
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["channel"].as_int(), 7);
    EXPECT_EQ((*m)["seq"].as_int(), i);
  }
  EXPECT_EQ(json::to_string((*json::parse(*texts[20].as_string()))["payload"]), R"("last")");
}

}  // namespace
}  // namespace gui_test
