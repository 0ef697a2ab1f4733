/*
 * Fetches a provider's model list and tests a typed key with the same kind of request. Both go
 * through get_json, which makes one authorised request and gives either parsed JSON or a failure
 * record; models() then has the provider's reader pick the usable entries, while check_key cares
 * only whether the request succeeded. The readers pass over entries they cannot use instead of
 * failing, so an answer of an unexpected shape gives a shorter or empty list, not an error.
 * Nothing here stores the key.
 */
#include "ai/models.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "common/diag.h"
#include "handoff/handoff.h"
#include "text/text.h"

namespace ai {

namespace {

// None both for a missing member and for one that is not text, so callers need only one test.
std::optional<std::string_view> text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr ? m->as_string() : std::nullopt;
}

bool contains_text(const json::Value* list, std::string_view wanted) {
  if (list == nullptr) return false;
  for (const auto& e : list->as_array()) {
    if (e.as_string() == wanted) return true;
  }
  return false;
}

// Matches anywhere in the text, not whole words, so a short word in a list can rule out more names
// than intended.
bool has_any(std::string_view s, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return s.find(w) != std::string_view::npos; });
}

// The list member, when the answer is an object holding a list there.
std::span<const json::Value> list_at(const json::Value& answer, std::string_view key) {
  const json::Value* list = answer.find(key);
  if (list == nullptr) return {};
  return list->as_array();
}

std::vector<Model> openai_models(const json::Value& answer) {
  std::vector<Model> out;
  // The presence of "models" alone picks the answer's shape, so an empty list there gives no
  // models and "data" is not tried. This shape keeps the provider's order.
  if (answer.find("models") != nullptr) {
    for (const auto& e : list_at(answer, "models")) {
      // Only a stated visibility other than "list" hides an entry; one that states none stays.
      if (auto vis = text_member(e, "visibility"); vis && *vis != "list") continue;
      auto slug = text_member(e, "slug");
      if (!slug) continue;
      out.push_back(
          {std::string(*slug), std::string(text_member(e, "display_name").value_or(*slug))});
    }
    return out;
  }
  static constexpr std::array<std::string_view, 3> kNotChat = {"audio", "realtime", "image"};
  std::vector<std::string> ids;
  for (const auto& e : list_at(answer, "data")) {
    auto id = text_member(e, "id");
    // "gpt-6-mini" would stay, while "gpt-6-audio" falls to the word list and "gpt-5" to the
    // prefix.
    if (id && id->starts_with("gpt-6") && !has_any(*id, kNotChat)) ids.emplace_back(*id);
  }
  // std::unique removes only neighbouring copies, so the sort has to come first.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (auto& id : ids) out.push_back({id, id});
  return out;
}

std::vector<Model> claude_models(const json::Value& answer) {
  std::vector<Model> out;
  for (const auto& e : list_at(answer, "data")) {
    const json::Value& low = e["capabilities"]["effort"]["low"];
    // Only an explicit false drops the model; one that says nothing about low effort stays.
    if (const json::Value* supported = low.find("supported");
        supported != nullptr && supported->as_bool() == false) {
      continue;
    }
    auto id = text_member(e, "id");
    if (!id) continue;
    out.push_back({std::string(*id), std::string(text_member(e, "display_name").value_or(*id))});
  }
  return out;
}

std::vector<Model> gemini_models(const json::Value& answer) {
  static constexpr std::array<std::string_view, 13> kNotChat = {
      "embedding",    "tts",  "image",  "live",  "audio", "transcribe", "robotics",
      "computer-use", "omni", "banana", "lyria", "veo",   "aqa"};
  std::vector<Model> out;
  for (const auto& e : list_at(answer, "models")) {
    if (!contains_text(e.find("supportedGenerationMethods"), "generateContent")) continue;
    auto full = text_member(e, "name");
    if (!full) continue;
    std::string_view name = *full;
    while (name.starts_with("models/")) name.remove_prefix(7);
    // Tested after the "models/" prefix is gone: "models/gemini-x" is kept as "gemini-x", and that
    // shorter name is also what shows when there is no displayName.
    if (!name.starts_with("gemini-") || has_any(name, kNotChat)) continue;
    out.push_back({std::string(name), std::string(text_member(e, "displayName").value_or(name))});
  }
  return out;
}

std::vector<Model> openrouter_models(const json::Value& answer) {
  std::vector<Model> out;
  for (const auto& e : list_at(answer, "data")) {
    if (!contains_text(e.find("supported_parameters"), "tools")) continue;
    auto id = text_member(e, "id");
    if (!id || id->empty()) continue;
    // Of the models that take tools, only ids starting with "~" and these two exact ids are
    // offered.
    if (!id->starts_with('~') && *id != "openrouter/auto" && *id != "openrouter/free") continue;
    out.push_back({std::string(*id), std::string(text_member(e, "name").value_or(*id))});
  }
  return out;
}

// In bytes, and inclusive: a key of exactly 20 passes this test.
constexpr size_t kShortestKey = 20;

}  // namespace

// One model with slug "a" and name "A" gives [{"slug":"a","name":"A"}]; no models give an empty
// list.
std::string to_json(const std::vector<Model>& models) {
  json::Writer w;
  w.begin_array();
  for (const auto& m : models) {
    w.begin_object();
    w.key("slug").value(json::Value(m.slug));
    w.key("name").value(json::Value(m.name));
    w.end_object();
  }
  w.end_array();
  return w.take();
}

Outcome<json::Value> get_json(const std::string& url, Provider p, std::string_view credential,
                              const Context& context) {
  // Tested before the request is built, so such a credential is never sent; the caller gets a
  // network failure.
  if (!header_safe(credential)) {
    return std::unexpected(offline(p, "the credential holds a character a header cannot carry"));
  }
  net::Request request{.url = url};
  with_auth(request, p, credential);
  // One deadline for head and body together: a slow head leaves less time for the body. The steady
  // clock keeps it unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + context.limits.read_timeout;
  auto opened = net::Stream::open(*context.client, std::move(request));
  if (!opened) return std::unexpected(offline(p, opened.error().detail));
  net::Stream& s = **opened;

  // Nothing here is raced against a stop: wakes are passed over.
  if (auto head = s.read_head(deadline); !head) {
    return std::unexpected(offline(p, head.error().detail));
  }
  const int status = s.head().status;
  auto rid = request_id(s.head().headers);
  const size_t cap =
      status >= 200 && status <= 299 ? context.limits.list_cap : context.limits.error_cap;
  // A body that breaks off, runs out of time or goes over its cap counts
  // as an empty one.
  const std::string body = text::decode_lossy(s.read_body(deadline, cap).value_or(std::string()));
  if (status < 200 || status > 299)
    return std::unexpected(http_error(p, status, std::move(rid), body));
  auto value = json::parse(body);
  if (!value) {
    diag::say("{}: {}", id(p), handoff::loggable(value.error().text));
    return fail(kind::OTHER, fmt::format("{} sent something unexpected. Try again.", name(p)));
  }
  return std::move(*value);
}

std::vector<Model> read_models(Provider p, const json::Value& answer) {
  if (!answer.is_object()) return {};
  // Without a default case, a compiler that checks switches over enums can point out a provider
  // added without a reader.
  switch (p) {
    case Provider::Chatgpt:
    case Provider::Openai:
      return openai_models(answer);
    case Provider::Anthropic:
      return claude_models(answer);
    case Provider::Gemini:
      return gemini_models(answer);
    case Provider::Openrouter:
      return openrouter_models(answer);
  }
  return {};
}

Outcome<std::vector<Model>> models(const auth::Auth& auth, Provider p, const Context& context) {
  auto credential = auth.credential(id(p));
  // Without a credential no request is made, and the reason given by the credentials becomes a
  // sign-in failure.
  if (!credential) return fail(kind::SIGNIN, std::move(credential.error()));
  const json::Value answer = TRY(get_json(context.models_url(p), p, credential->secret, context));
  return read_models(p, answer);
}

// The tests that need no network come first, so a mistyped key is refused without being sent.
// Success means that the provider accepted a request made with the key; the content of its answer
// is dropped.
Result<void> check_key(Provider p, std::string_view key, const Context& context) {
  if (p == Provider::Chatgpt) return Err("ChatGPT connects with Continue with ChatGPT.");
  if (const std::string_view prefix = key_prefix(p); !key.starts_with(prefix)) {
    return Err(fmt::format("That isn't a {0} key. {0} keys start with {1}", name(p), prefix));
  }
  // The shape a stored key is read back with: anything else (a zero-width
  // space or byte-order mark from a paste, a control character) would read
  // as no key at all.
  if (key.size() < kShortestKey || !auth::key_in_shape(key)) {
    return Err(fmt::format("That doesn't look like a {} key.", name(p)));
  }
  // OpenRouter's model list is public, so fetching it would prove nothing about the key; its
  // "/key" address needs a valid one.
  const std::string url =
      p == Provider::Openrouter ? context.base(p) + "/key" : context.models_url(p);
  const auto checked = get_json(url, p, key, context);
  if (checked) return {};
  const AiError& e = checked.error();
  // Passed on unchanged, as it already names the provider and says what to check.
  if (e.kind == kind::NETWORK) return Err(e.message);
  if (e.kind == kind::SIGNIN) {
    return Err(fmt::format("{} didn't accept that key. Check it and try again.", name(p)));
  }
  // The key is cut out before loggable sees the text, so the search runs on the message as the
  // provider wrote it. A failure without a status shows "-".
  diag::say("check key: {} {} {}", id(p), e.status ? std::to_string(*e.status) : "-",
            handoff::loggable(without_secret(e.message, key)));
  // Covers the remaining kinds, such as a rate limit or missing credit, which do not show that the
  // key is wrong.
  return Err(fmt::format("{} couldn't check that key right now. Try again in a moment.", name(p)));
}

}  // namespace ai
