#pragma once
// The application with the credentials and the assistant installed, on the
// headless platform, its assistant calls going to the fake providers and
// the fake code-name service on 127.0.0.1.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ai/ai.h"
#include "ai/requests.h"
#include "auth/auth.h"
#include "config/config.h"
#include "fakes/code_name.h"
#include "fakes/provider.h"
#include "fakes/test_ca.h"
#include "shell/harness.h"
#include "support/assistant.h"

namespace shell {
// Records print as the page receives them.
inline void PrintTo(const AiError& e, std::ostream* os) {
  *os << to_json(e);
}
}  // namespace shell

namespace ai_test {

using fakes::Script;
using platform::Answer;
using shell_test::Harness;
using namespace std::chrono_literals;

inline std::shared_ptr<net::Client> app_like_client(bool trust_test_ca = false) {
  net::ClientOptions options{.user_agent = std::string(config::USER_AGENT)};
  if (trust_test_ca) options.ca_file = fakes::TestCa::get().ca_file();
  auto c = net::Client::create(options);
  if (!c) throw std::runtime_error(c.error().text);
  return *c;
}

// A key that passes the provider's shape rules.
inline std::string key_of(std::string_view provider) {
  if (provider == "openai") return "sk-proj-0123456789abcdefXYZ";
  if (provider == "anthropic") return "sk-ant-api03-0123456789abcdef";
  if (provider == "openrouter") return "sk-or-v1-0123456789abcdef";
  return "AIzaSy0123456789abcdefXYZ";
}

inline json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The messages a transcript's events are relayed as.
inline std::vector<std::string> events_of(const std::string& transcript) {
  std::vector<std::string> out;
  for (const auto& v : parsed(fakes::ai_fixture(transcript + ".events.json")).as_array()) {
    out.push_back(json::to_string(v));
  }
  return out;
}

struct AiApp {
  fakes::FakeProvider providers;
  fakes::FakeCodeName code_name;
  ai::Limits limits;
  auth::Limits auth_limits;
  std::shared_ptr<net::Client> client = app_like_client();
  bool assistant = true;
  // Other addresses than the fakes' own.
  std::optional<ai::Endpoints> endpoints_given;
  std::unique_ptr<Harness> h;
  json::Value channel;

  explicit AiApp(fakes::Server::Scheme scheme = fakes::Server::Scheme::Http) : providers(scheme) {}

  ai::Endpoints endpoints() const {
    return {.openai = providers.base("openai"),
            .anthropic = providers.base("anthropic"),
            .gemini = providers.base("gemini"),
            .openrouter = providers.base("openrouter")};
  }

  // The modules as the program's entry installs them, with the switch as
  // `assistant` says.
  shell::Install modules() {
    shell::Install install = [this](shell::Registry& r) {
      creds = auth::install(r, {.client = client, .limits = auth_limits});
      running = ai::install(r, creds,
                            {.endpoints = endpoints_given.value_or(endpoints()), .limits = limits});
    };
    if (assistant) return shell_test::quiet(testing_support::assistant_on(install));
    return shell_test::quiet([install](shell::Registry& r) {
      r.assistant(shell::ASSISTANT_ON);
      install(r);
    });
  }

  void start() {
    h = std::make_unique<Harness>(modules(), false);
    h->env["TALVON_SITE_URL"] = code_name.url();
    h->start();
    channel = h->hl->open_channel("main");
  }

  std::shared_ptr<auth::Auth> creds;
  std::shared_ptr<ai::Requests> running;
  auth::Auth& auth() { return *creds; }
  ai::Requests& requests() { return *running; }

  void choose(std::optional<std::string> provider) {
    ASSERT_TRUE(h->state().change([&](settings::Settings& s) { s.ai_provider = provider; }));
  }
  void store_key(const std::string& provider, const std::string& key) {
    ASSERT_TRUE(auth().update_keys([&](auth::KeyMap& keys) {
      keys[provider] = key;
      return true;
    }));
  }
  // A ChatGPT link the code-name service knows.
  void link(const std::string& token, bool sharing = true) {
    code_name.know(token);
    ASSERT_TRUE(auth().save_link({.token = token,
                                  .email = "ada@example.com",
                                  .name = "Ada",
                                  .sharing = sharing,
                                  .saved_at = 1}));
  }
  // The provider chosen and its credential stored.
  void ready(const std::string& provider) {
    choose(provider);
    if (provider == "chatgpt") {
      link("link-token-1");
    } else {
      store_key(provider, key_of(provider));
    }
  }

  std::string stream_args(const std::string& body, const std::string& id = "r1") {
    return R"({"requestId":")" + id + R"(","body":)" + body + R"(,"onEvent":)" +
           json::to_string(channel) + "}";
  }
  Answer stream(const std::string& body, const std::string& id = "r1") {
    return h->call("ai_stream", stream_args(body, id));
  }
  std::shared_ptr<platform::headless::PendingCall> start_stream(const std::string& body,
                                                                const std::string& id = "r1") {
    return h->hl->invoke("ai_stream", stream_args(body, id));
  }
  Answer finish(const std::shared_ptr<platform::headless::PendingCall>& call) {
    auto answer = h->hl->wait(call, 15s);
    if (!answer) {
      ADD_FAILURE() << "ai_stream was not answered";
      return {.ok = false, .json = "\"no answer\""};
    }
    return *answer;
  }
  std::vector<std::string> messages() { return h->hl->channel_messages(channel); }
  // The values relayed so far, each message being a list of them.
  std::vector<std::string> relayed() {
    std::vector<std::string> out;
    for (const auto& m : messages()) {
      const auto batch = parsed(m);
      EXPECT_TRUE(batch.is_array()) << m;
      if (!batch.is_array()) continue;
      for (const auto& v : batch.as_array()) out.push_back(json::to_string(v));
    }
    return out;
  }
  // Waits (with a deadline) until the channel has relayed `n` values.
  bool relayed_reach(size_t n) {
    return h->hl->pump_until([&] { return relayed().size() >= n; }, 10s);
  }
  std::vector<std::string> events(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : h->hl->events_named(std::string(name))) out.push_back(e.payload);
    return out;
  }
};

// The record an ai command rejects with, read back.
inline shell::AiError record(const Answer& a) {
  EXPECT_FALSE(a.ok) << a.json;
  const auto v = parsed(a.json);
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto s = v[key].as_string();
    return s ? std::optional<std::string>(*s) : std::nullopt;
  };
  return {.kind = text("kind").value_or("?"),
          .status = v["status"].as_int(),
          .code = text("code"),
          .param = text("param"),
          .message = text("message").value_or("?"),
          .request_id = text("requestId")};
}

inline shell::AiError plain(std::string kind, std::string message) {
  return {.kind = std::move(kind), .message = std::move(message)};
}

}  // namespace ai_test
