// The credentials in the started application: the legacy key's move and the
// old `aiMode` choice at start, the credential commands, and the assistant
// switch in front of the ChatGPT link's sign-in and sign-out.
#include <gtest/gtest.h>

#include <string>

#include "auth/auth.h"
#include "shell/harness.h"
#include "shell/platform_errors.h"

namespace {

using platform::Answer;
using shell_test::error_text;
using shell_test::Harness;
using testing_support::read_file;
using testing_support::write_file;

// Answers are compared whole and as text, so the expected JSON must match byte for byte, including
// member order and spacing.
Answer ok(std::string json) {
  return {.ok = true, .json = std::move(json)};
}

// The second argument keeps the harness from starting. The credentials are already installed in
// the registry, so a test can lay out the data folder first and then call start(), which is when
// the old key and old choice are looked at.
std::unique_ptr<Harness> unstarted() {
  return std::make_unique<Harness>(shell_test::quiet([](shell::Registry& r) { auth::install(r); }),
                                   false);
}

std::filesystem::path legacy(const Harness& h) {
  return h.data() / "chatgpt" / "openai-key.json";
}
std::filesystem::path keys(const Harness& h) {
  return h.data() / "ai-keys.json";
}

// The status when no key and no link are stored. Absent values appear as null and the keys object
// is still present but empty, so callers can rely on every member being there.
const std::string kNothing =
    R"({"provider":null,"ready":false,)"
    R"("chatgpt":{"connected":false,"email":null,"name":null,"sharing":false},"keys":{}})";

TEST(CredentialsAtStart, RegistersTheCredentialsAndTheirCommands) {
  std::shared_ptr<auth::Auth> creds;
  // This harness starts by itself, as no false is passed. The lambda fills creds by reference
  // during construction, so creds has to be declared before h.
  Harness h(shell_test::quiet([&](shell::Registry& r) { creds = auth::install(r); }));
  ASSERT_TRUE(creds);
  ASSERT_TRUE(h.app->credentials());
  const auto registered = h.app->commands().registered();
  for (std::string_view name : {"ai_status", "remove_ai_key", "chatgpt_sign_in", "chatgpt_sign_out",
                                "chatgpt_cancel_sign_in"}) {
    EXPECT_NE(std::find(registered.begin(), registered.end(), name), registered.end()) << name;
  }
  EXPECT_EQ(creds->site(), "https://talvon.example");
  EXPECT_EQ(h.call("ai_status"), ok(kNothing));
}

// Each row lays out the files, starts the application and looks at both places. A legacy key that
// is accepted, or that loses to a stored openai key, has its old file deleted; one that cannot be
// used leaves both files as they were.
TEST(CredentialsAtStart, LegacyKeyMoves) {
  struct Row {
    std::string name;
    std::optional<std::string> store;  // ai-keys.json before
    std::string legacy;
    std::optional<std::string> after;  // ai-keys.json after; none: not written
    bool legacy_kept;
  };
  const Row rows[] = {
      {"object", std::nullopt, R"({"api_key":" sk-old ","org":"x"})",
       "{\n  \"openai\": \" sk-old \"\n}", false},
      {"array", R"({"gemini":"g"})", R"(["sk-old"])",
       "{\n  \"gemini\": \"g\",\n  \"openai\": \"sk-old\"\n}", false},
      {"existing openai stays", R"({"openai":"sk-new","gemini":"g"})", R"({"api_key":"sk-old"})",
       "{\n  \"gemini\": \"g\",\n  \"openai\": \"sk-new\"\n}", false},
      {"no api_key", R"({"gemini":"g"})", R"({"key":"sk-old"})", R"({"gemini":"g"})", true},
      {"api_key twice", std::nullopt, R"({"api_key":"a","api_key":"b"})", std::nullopt, true},
      {"two elements", std::nullopt, R"(["a","b"])", std::nullopt, true},
      {"trailing text", std::nullopt, R"({"api_key":"a"} x)", std::nullopt, true},
      // Held to what the key decodes to: one that could not be used stays.
      {"lone surrogate", std::nullopt, R"({"api_key":"sk-\udfffx"})", std::nullopt, true},
      {"NUL", std::nullopt, R"({"api_key":"sk-\u0000x"})", std::nullopt, true},
      {"line break", std::nullopt, R"(["sk-x\r\nX-Injected: yes"])", std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new harness for each row gives it its own data folder, so a key moved in one row cannot
    // pass for a stored key in the next.
    auto h = unstarted();
    if (row.store) write_file(keys(*h), *row.store);
    write_file(legacy(*h), row.legacy);
    h->start();
    if (row.after) {
      // The exact bytes tell a rewrite from an untouched file. A moved key gives sorted, indented
      // JSON, while the "no api_key" row keeps its compact text because nothing was stored.
      EXPECT_EQ(read_file(keys(*h)), *row.after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(keys(*h)));
    }
    EXPECT_EQ(std::filesystem::exists(legacy(*h)), row.legacy_kept);
    if (row.legacy_kept) {
      EXPECT_EQ(read_file(legacy(*h)), row.legacy);
    }
  }
}

// The old file may go only after the new store is on disk. If it were deleted first, a failed
// write would lose the only copy of the key.
TEST(CredentialsAtStart, LegacyKeyStaysWhenTheStoreFails) {
  auto h = unstarted();
  write_file(legacy(*h), R"({"api_key":"sk-old"})");
  // The store's temporary file name taken by a folder: its write fails.
  std::filesystem::create_directories(h->data() / "ai-keys.tmp");
  // The move runs inside start(), so the capture has to begin before it.
  testing::internal::CaptureStderr();
  h->start();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("keys: ")) << log;
  // The log line tells of the failure but must not carry the key.
  EXPECT_EQ(log.find("sk-old"), std::string::npos);
  EXPECT_EQ(read_file(legacy(*h)), R"({"api_key":"sk-old"})");
  EXPECT_FALSE(std::filesystem::exists(keys(*h)));
}

// The old choice turns into a provider only when its credential exists: "apikey" needs a key that
// is not blank and "chatgpt" needs a link. A provider already chosen wins over the old mode, so
// the last row stays "gemini" even with a link present.
TEST(CredentialsAtStart, OldAiModeBecomesAProvider) {
  struct Row {
    std::string name;
    std::string settings;
    std::optional<std::string> keys;
    std::optional<std::string> legacy;
    std::optional<std::string> link;
    std::optional<std::string> provider;
  };
  // The email and name are left out here, and the link still counts. Sharing is false, which does
  // not stop "chatgpt" from becoming the provider.
  const std::string link = R"({"token":"t","sharing":false,"saved_at":1})";
  const Row rows[] = {
      {"apikey with a stored key", R"({"aiMode":"apikey"})", R"({"openai":"sk-1"})", std::nullopt,
       std::nullopt, "openai"},
      {"apikey with the legacy key", R"({"aiMode":"apikey"})", std::nullopt,
       R"({"api_key":"sk-1"})", std::nullopt, "openai"},
      {"apikey without a key", R"({"aiMode":"apikey"})", R"({"openai":"  "})", std::nullopt,
       std::nullopt, std::nullopt},
      {"chatgpt with a link", R"({"aiMode":"chatgpt"})", std::nullopt, std::nullopt, link,
       "chatgpt"},
      {"chatgpt without a link", R"({"aiMode":"chatgpt"})", R"({"openai":"sk-1"})", std::nullopt,
       std::nullopt, std::nullopt},
      {"a provider chosen already", R"({"aiMode":"chatgpt","aiProvider":"gemini"})", std::nullopt,
       std::nullopt, link, "gemini"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto h = unstarted();
    write_file(h->settings_path(), row.settings);
    if (row.keys) write_file(keys(*h), *row.keys);
    if (row.legacy) write_file(legacy(*h), *row.legacy);
    if (row.link) write_file(h->data() / "chatgpt" / "talvon-link.json", *row.link);
    // The legacy key row depends on what happens within this one call: only the old file holds a
    // key beforehand, yet the provider must come out as "openai".
    h->start();
    EXPECT_EQ(h->state().snapshot().ai_provider, row.provider);
    const std::string saved = read_file(h->settings_path());
    // The old setting must be gone from the saved file in every row, also where no provider came
    // of it, so that a later start does not find it again.
    EXPECT_EQ(saved.find("aiMode"), std::string::npos) << saved;
  }
}

// The harness is created unstarted as a member, and SetUp writes the files before starting it.
// Each test gets a new fixture, so the event counts below begin from nothing.
struct CredentialCommands : testing::Test {
  std::unique_ptr<Harness> h = unstarted();

  void SetUp() override {
    // Written compactly on purpose: the store writes indented JSON, so a test can see from the
    // text whether the file was rewritten.
    write_file(keys(*h), R"({"openai":"sk-12345","gemini":"gem-key"})");
    write_file(h->settings_path(), R"({"aiProvider":"openai"})");
    h->start();
  }
  std::vector<platform::headless::Event> events(std::string_view name) {
    return h->hl->events_named(name);
  }
};

TEST_F(CredentialCommands, AiStatusShowsHintsOnly) {
  write_file(h->data() / "chatgpt" / "talvon-link.json",
             R"({"token":"link-secret","email":"ada@example.com","name":null,"sharing":true,)"
             R"("saved_at":1})");
  // The link was written after the start and still shows up, so the status has to come from the
  // disk at the time of the call. The provider is null and ready is false even though SetUp chose
  // openai and stored a key for it.
  const Answer a = h->call("ai_status");
  EXPECT_EQ(a, ok(R"({"provider":null,"ready":false,"chatgpt":{"connected":true,)"
                  R"("email":"ada@example.com","name":null,"sharing":true},)"
                  "\"keys\":{\"gemini\":\"\u2026-key\",\"openai\":\"\u20262345\"}}"));
  for (std::string secret : {"link-secret", "sk-12345", "gem-key"}) {
    EXPECT_EQ(a.json.find(secret), std::string::npos);
  }
  EXPECT_TRUE(h->hl->events().empty());
}

TEST_F(CredentialCommands, RemovingTheChosenKeyClearsTheChoice) {
  const std::string after = R"({"provider":null,"ready":false,)"
                            R"("chatgpt":{"connected":false,"email":null,"name":null,)"
                            "\"sharing\":false},\"keys\":{\"gemini\":\"\u2026-key\"}}";
  // The command answers with the status after the removal, and account-changed below carries the
  // same text, so listeners need not ask again.
  EXPECT_EQ(h->call("remove_ai_key", R"({"provider":"openai"})"), ok(after));
  EXPECT_EQ(read_file(keys(*h)), "{\n  \"gemini\": \"gem-key\"\n}");
  EXPECT_EQ(h->state().snapshot().ai_provider, std::nullopt);
  // Clearing the choice changes the settings, hence this event; removing a key that was not chosen
  // sends account-changed alone.
  ASSERT_EQ(events("settings-changed").size(), 1u);
  ASSERT_EQ(events("account-changed").size(), 1u);
  EXPECT_EQ(events("account-changed")[0].payload, after);
}

TEST_F(CredentialCommands, RemovingAnotherKeyLeavesTheChoice) {
  EXPECT_TRUE(h->call("remove_ai_key", R"({"provider":"gemini"})").ok);
  EXPECT_EQ(h->state().snapshot().ai_provider, "openai");
  EXPECT_TRUE(events("settings-changed").empty());
  EXPECT_EQ(events("account-changed").size(), 1u);
  // A provider with no key: nothing written, still announced.
  EXPECT_TRUE(h->call("remove_ai_key", R"({"provider":"anthropic"})").ok);
  // Events add up within a test, so two means one for each of the removals above.
  EXPECT_EQ(events("account-changed").size(), 2u);
}

TEST_F(CredentialCommands, RemovingAnUnknownProvider) {
  // Provider names are matched by exact case: "OpenAI" is refused although a key for "openai" is
  // stored.
  EXPECT_EQ(h->call("remove_ai_key", R"({"provider":"OpenAI"})"),
            error_text("Quillory doesn't know that AI."));
  EXPECT_EQ(h->call("remove_ai_key", "{}"),
            error_text(shell::bad_arguments_text("remove_ai_key", "provider is missing")));
  EXPECT_EQ(read_file(keys(*h)), R"({"openai":"sk-12345","gemini":"gem-key"})");
  EXPECT_TRUE(h->hl->events().empty());
}

// The shell's use_ai reaches the credentials through their seam; in this
// build it stops at the switch.
TEST_F(CredentialCommands, UseAiStopsAtTheSwitch) {
  // The fixture has a stored openai key, so the refusal cannot come from a lack of credentials.
  EXPECT_EQ(h->call("use_ai", R"({"provider":"openai"})"), error_text(shell::ASSISTANT_OFF));
}

// The state of every file under the data folder: names and contents.
std::map<std::string, std::string> files_under(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // Folders are recorded with a marker, so an empty folder that appears or vanishes also makes
    // the maps differ. The map sorts by path, which makes the comparison independent of the order
    // of the directory walk.
    out[e.path().string()] = e.is_regular_file() ? read_file(e.path()) : "(folder)";
  }
  return out;
}

TEST_F(CredentialCommands, TheSwitchRefusesTheLinkAndTouchesNothing) {
  write_file(h->data() / "chatgpt" / "talvon-link.json",
             R"({"token":"t","sharing":true,"saved_at":1})");
  // With a link on disk and "chatgpt" chosen, a sign-out that got past the switch would have
  // something to delete and a choice to clear.
  ASSERT_TRUE(h->state().change([](settings::Settings& s) { s.ai_provider = "chatgpt"; }));
  // Drops whatever the setup announced, so the check for no events below speaks only of the
  // refused commands. The snapshots are taken after the change for the same reason.
  h->hl->clear_events();
  const auto before = files_under(h->data());
  const auto settings = h->state().snapshot();

  EXPECT_EQ(h->call("chatgpt_sign_in", R"({"newAccount":true})"), error_text(shell::ASSISTANT_OFF));
  EXPECT_EQ(h->call("chatgpt_sign_in", R"({"newAccount":false})"),
            error_text(shell::ASSISTANT_OFF));
  EXPECT_EQ(h->call("chatgpt_sign_out"), error_text(shell::ASSISTANT_OFF));
  // The argument is read before the switch.
  EXPECT_EQ(h->call("chatgpt_sign_in", "{}"),
            error_text(shell::bad_arguments_text("chatgpt_sign_in", "newAccount is missing")));

  EXPECT_EQ(files_under(h->data()), before);
  EXPECT_EQ(h->state().snapshot(), settings);
  EXPECT_TRUE(h->hl->events().empty());
  // A sign-in that had begun could show itself by opening a page, which neither the files nor the
  // settings would reveal.
  EXPECT_TRUE(h->hl->opened_urls().empty());
  // The cancel is not switched off; with nothing waiting it does nothing.
  EXPECT_EQ(h->call("chatgpt_cancel_sign_in"), ok("null"));
}

}  // namespace
