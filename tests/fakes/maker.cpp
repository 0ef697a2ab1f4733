/*
 * Plays the maker's web service on one server: a sign-in starts at on_desktop(), which issues a
 * code and sends the browser back, goes on in on_token(), which redeems that code for a token, and
 * ends in on_signout(), which records what was revoked. The roster and uploads routes share
 * on_roster(), which logs the request and answers from a queued reply, else a default, else 404.
 * Requests are served while the test changes scripts and reads logs, so both sides take mu_ for
 * the state they share.
 */
#include "fakes/maker.h"

#include "json/json.h"
#include "text/text.h"

namespace fakes {

namespace {

// Used both for a code that fails to redeem and for the scripted Token::InvalidCode, so the client
// can't tell the two apart.
std::string invalid_code_body() {
  return R"({"error":{"code":"invalid_code","message":"That code is not valid."}})";
}

// Keeps a header that was not sent (nullopt) apart from one sent empty.
std::optional<std::string> header_of(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

}  // namespace

// The handlers capture `this`, so the object must stay where it is until the destructor has
// stopped the server.
FakeMaker::FakeMaker(Server::Scheme scheme) : server_(scheme) {
  server_.route("GET", "/app/desktop",
                [this](const httplib::Request& q, httplib::Response& r) { on_desktop(q, r); });
  server_.route("POST", "/api/app/token",
                [this](const httplib::Request& q, httplib::Response& r) { on_token(q, r); });
  server_.route("POST", "/api/app/signout",
                [this](const httplib::Request& q, httplib::Response& r) { on_signout(q, r); });

  const std::pair<Roster, std::pair<const char*, const char*>> roster[] = {
      {Roster::Characters, {"GET", "/api/app/characters"}},
      {Roster::Guild, {"GET", "/api/app/forever/guild"}},
      {Roster::Members, {"POST", "/api/app/forever/members"}},
      {Roster::Account, {"GET", "/api/app/account"}},
      {Roster::UploadsSwitch, {"GET", "/api/app/uploads"}},
      {Roster::Uploads, {"POST", "/api/app/uploads/addon"}},
  };
  // The route is captured by value: the table is local and gone once the constructor returns, long
  // before a request arrives.
  for (const auto& [route, where] : roster) {
    server_.route(
        where.first, where.second,
        [this, r = route](const httplib::Request& q, httplib::Response& s) { on_roster(r, q, s); });
  }
  // Only these two routes answer from the start; the other four give 404 "no script" until
  // script() or otherwise() is called for them.
  roster_defaults_[Roster::Members] = all_members;
  roster_defaults_[Roster::Uploads] = [](const Seen&) { return Reply{.body = "{}"}; };
}

FakeMaker::~FakeMaker() {
  // A gated answer ends now, and no handler outlives the members it reads.
  gate_.open();
  server_.stop();
}

// Each queued reply is used once, in order, ahead of the default: after two calls here, the third
// request gets the default again.
void FakeMaker::script(Roster route, Reply reply) {
  std::lock_guard lock(mu_);
  roster_queues_[route].push_back(std::move(reply));
}

// The lambda returns a copy of the reply, so it serves any number of requests.
void FakeMaker::otherwise(Roster route, Reply reply) {
  otherwise(route, [reply = std::move(reply)](const Seen&) { return reply; });
}

// Replaces the route's earlier default, the constructor's included, and leaves queued replies to
// be used first.
void FakeMaker::otherwise(Roster route, Answerer answerer) {
  std::lock_guard lock(mu_);
  roster_defaults_[route] = std::move(answerer);
}

// In the order logged. A request is logged before its answer is worked out, so it can show up here
// before the client has a reply.
std::vector<FakeMaker::Seen> FakeMaker::roster_requests(Roster route) const {
  std::lock_guard lock(mu_);
  std::vector<Seen> out;
  for (const auto& [r, seen] : roster_log_) {
    if (r == route) out.push_back(seen);
  }
  return out;
}

// Only the slug and fetched_at vary; the rest is fixed, so tests can compare against known values.
json::Value FakeMaker::member_record(std::string_view slug, uint64_t fetched_at) {
  using json::Value;
  const Value guild = Value::object({{"id", 7}, {"name", "Night Watch"}, {"slug", "night-watch"}});
  const Value character = Value::object({
      {"slug", Value(slug)},
      {"name", "Ana"},
      {"surnameHuman", "Bell"},
      {"level", 60},
      {"classId", 8},
      {"raceId", 1},
      {"averageItemLevel", 61.5},
      {"equippedItemLevel", 62.0},
      {"lastLogin", 1'699'990'000},
      {"guild", guild},
  });
  const Value tier = Value::object({
      {"id", 1},
      {"name", "Apprentice"},
      {"skill", 98},
      {"maxSkill", 150},
      {"recipes", Value::array({Value::object({{"id", 3}, {"name", "Bandage"}})})},
  });
  const Value profession = Value::object(
      {{"id", 129}, {"name", "First Aid"}, {"kind", "secondary"}, {"tiers", Value::array({tier})}});
  const Value item = Value::object({{"slot", "HEAD"},
                                    {"itemId", 1001},
                                    {"name", "Cap"},
                                    {"itemLevel", 60.0},
                                    {"quality", "RARE"}});
  return Value::object({
      {"fetchedAt", static_cast<int64_t>(fetched_at)},
      {"character", character},
      {"professions", Value::array({profession})},
      {"equipment", Value::array({item})},
      {"specializations", Value::object({{"talents", Value::array({1, 2})}})},
  });
}

// Gives a record for each slug asked for, known or not, and skips entries that aren't strings:
// ["a", 5] yields members with "a" alone.
FakeMaker::Reply FakeMaker::all_members(const Seen& request) {
  std::vector<std::pair<std::string, json::Value>> members;
  for (const json::Value& slug : request.json["characters"].as_array()) {
    if (auto s = slug.as_string()) members.emplace_back(std::string(*s), member_record(*s));
  }
  return {.body =
              json::to_string(json::Value::object({{"members", json::Value::object(members)}}))};
}

void FakeMaker::on_roster(Roster route, const httplib::Request& req, httplib::Response& res) {
  Seen seen{.method = req.method,
            .path = req.path,
            .target = req.target,
            .authorization = header_of(req, "Authorization"),
            .version_sent = req.has_header("X-Quillory-Version"),
            .content_type = header_of(req, "Content-Type"),
            .content_encoding = header_of(req, "Content-Encoding"),
            .body = req.body};
  for (const auto& [key, value] : req.params) seen.query.emplace(key, value);
  // A body that isn't JSON leaves seen.json at its default; the raw text is still in seen.body.
  if (auto v = json::parse(req.body)) seen.json = std::move(*v);

  // Stands when the route has neither a queued reply nor a default.
  Reply reply{.status = 404, .body = "no script"};
  Answerer answerer;
  {
    std::lock_guard lock(mu_);
    roster_log_.emplace_back(route, seen);
    auto& queue = roster_queues_[route];
    if (!queue.empty()) {
      reply = std::move(queue.front());
      queue.erase(queue.begin());
    } else if (auto it = roster_defaults_.find(route); it != roster_defaults_.end()) {
      answerer = it->second;
    }
  }
  // Called after mu_ is released, on a copy, so an answerer may take locks of its own or call this
  // object's methods.
  if (answerer) reply = answerer(seen);

  res.status = reply.status;
  bool typed = false;
  for (const auto& [name, value] : reply.headers) {
    // Header names ignore case, so a scripted "content-type" counts too. The body is then assigned
    // directly, because set_content() would put its own type in place of the scripted one.
    typed |= text::ascii_iequals(name, "Content-Type");
    res.set_header(name, value);
  }
  if (typed) {
    res.body = reply.body;
  } else {
    res.set_content(reply.body, "application/json");
  }
}

void FakeMaker::desktop(Desktop d) {
  std::lock_guard lock(mu_);
  desktop_ = d;
}

// Reaches the browser only while the page is set to Desktop::Error.
void FakeMaker::desktop_error(std::string error) {
  std::lock_guard lock(mu_);
  desktop_error_ = std::move(error);
}

void FakeMaker::token(Token t) {
  std::lock_guard lock(mu_);
  token_ = t;
}

void FakeMaker::signout(Signout s) {
  std::lock_guard lock(mu_);
  signout_ = s;
}

void FakeMaker::account(std::string email, std::optional<std::string> battletag) {
  std::lock_guard lock(mu_);
  email_ = std::move(email);
  battletag_ = std::move(battletag);
}

// With nullopt, the numbered tokens resume where they stopped, since a fixed token doesn't advance
// the counter.
void FakeMaker::fixed_token(std::optional<std::string> token) {
  std::lock_guard lock(mu_);
  fixed_token_ = std::move(token);
}

std::vector<std::string> FakeMaker::revoked() const {
  std::lock_guard lock(mu_);
  return revoked_;
}

std::vector<std::string> FakeMaker::problems() const {
  std::lock_guard lock(mu_);
  return problems_;
}

void FakeMaker::on_desktop(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  // Returns before a code is issued, so a page that stays open leaves nothing to redeem.
  if (desktop_ == Desktop::NoRedirect) {
    res.set_content("<!doctype html><title>Sign in</title>", "text/html");
    return;
  }
  const std::string state = req.get_param_value("state");
  const std::string code = codes_.issue(req);

  httplib::Params back;
  switch (desktop_) {
    case Desktop::Redirect:
      back = {{"code", code}, {"state", state}};
      break;
    case Desktop::Error:
      back = {{"error", desktop_error_}, {"state", state}};
      break;
    case Desktop::WrongState:
      // The code is genuine and only the state is off: "abc" comes back as "not-abc".
      back = {{"code", code}, {"state", "not-" + state}};
      break;
    case Desktop::NoCode:
    // NoRedirect has returned above; it is listed so that the switch names each value.
    case Desktop::NoRedirect:
      back = {{"state", state}};
      break;
  }
  res.set_redirect(SignInCodes::callback_address(req, back));
}

// The code is checked before the script is looked at, so a bad one gets 400 whatever token() has
// set.
void FakeMaker::on_token(const httplib::Request& req, httplib::Response& res) {
  Token script;
  std::string token;
  std::string email;
  std::optional<std::string> battletag;
  {
    std::lock_guard lock(mu_);
    // An unknown code, one used before or a wrong proof key.
    if (codes_.redeem(req, problems_) != SignInCodes::Redeemed::Ok) {
      res.status = 400;
      res.set_content(invalid_code_body(), "application/json");
      return;
    }
    script = token_;
    // Gives token-1, token-2 and so on. The number is used up even when the script then refuses
    // the exchange.
    token = fixed_token_ ? *fixed_token_ : "token-" + std::to_string(++issued_);
    email = email_;
    battletag = battletag_;
  }

  // Waits without mu_, so other requests and the setters go on meanwhile. Script, token and
  // account were copied above, so changes made during the wait don't affect this answer.
  if (script == Token::Gated) gate_.pass();
  if (script == Token::EmptyToken) token.clear();
  if (script == Token::NoEmail) email.clear();
  json::Writer w;
  w.begin_object();
  w.key("token").value(json::Value(token));
  w.key("account").begin_object();
  w.key("email").value(json::Value(email));
  w.key("battletag").value(battletag);
  w.end_object();
  w.end_object();
  const std::string issued = w.take();

  switch (script) {
    case Token::Ok:
    case Token::Gated:
    case Token::EmptyToken:
    case Token::NoEmail:
      res.set_content(issued, "application/json");
      break;
    case Token::Created:
      res.status = 201;
      res.set_content(issued, "application/json");
      break;
    case Token::InvalidCode:
      res.status = 400;
      res.set_content(invalid_code_body(), "application/json");
      break;
    case Token::TooMany:
      res.status = 429;
      res.set_content(R"({"error":{"code":"rate_limited"}})", "application/json");
      break;
    case Token::ServerError:
      res.status = 500;
      res.set_content("<html>upstream fell over</html>", "text/html");
      break;
    case Token::Garbage:
      // Broken off mid-object under a JSON content type, to exercise the client's parsing.
      res.set_content("{\"token\": ", "application/json");
      break;
  }
}

void FakeMaker::on_signout(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  std::string auth = req.get_header_value("Authorization");
  // "Bearer " is 7 characters, so "Bearer token-1" is recorded as "token-1"; anything else is kept
  // whole behind a marker. Recorded before the switch, so a sign-out answered with 401 or 500 is
  // listed too.
  revoked_.push_back(auth.starts_with("Bearer ") ? auth.substr(7) : "(no bearer) " + auth);
  switch (signout_) {
    case Signout::Ok:
      res.set_content("{}", "application/json");
      break;
    case Signout::Unauthorized:
      res.status = 401;
      break;
    case Signout::ServerError:
      res.status = 500;
      break;
  }
}

}  // namespace fakes
