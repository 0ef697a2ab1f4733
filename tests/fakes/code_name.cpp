/*
 * Serves the connect page, code exchange, disconnect and status of a fake service, and leaves two
 * more routes to scripted answers. The setters store what to answer, and the handlers read it
 * under mu_ as requests come in, so a test can change it while the server runs. The connect page
 * issues a code, the exchange redeems it and adds a token to tokens_, and the status route accepts
 * only bearers from that list. Handlers wait at gates without holding mu_, so the test can still
 * call the other methods.
 */
#include "fakes/code_name.h"

#include <algorithm>

#include "json/json.h"

namespace fakes {

namespace {

std::string bearer_of(const httplib::Request& req) {
  const std::string auth = req.get_header_value("Authorization");
  // The match is case-sensitive. A missing header and another scheme both give an empty string,
  // which the callers treat as no bearer.
  return auth.starts_with("Bearer ") ? auth.substr(7) : std::string();
}

}  // namespace

FakeCodeName::FakeCodeName(Server::Scheme scheme) : server_(scheme) {
  server_.route("GET", "/api/chatgpt/connect",
                [this](const httplib::Request& q, httplib::Response& r) { on_connect(q, r); });
  server_.route("POST", "/api/app/token",
                [this](const httplib::Request& q, httplib::Response& r) { on_token(q, r); });
  server_.route("POST", "/api/app/chatgpt/disconnect",
                [this](const httplib::Request& q, httplib::Response& r) { on_disconnect(q, r); });
  server_.route("GET", "/api/app/chatgpt/status",
                [this](const httplib::Request& q, httplib::Response& r) { on_status(q, r); });
}

FakeCodeName::~FakeCodeName() {
  // Answers still waiting end before the server waits for its workers.
  scripted_.release();
  token_gate_.open();
  disconnect_gate_.open();
  status_gate_.open();
  // Stopped here and not left to the member's destructor: mu_, the lists and the gates are
  // declared after server_ and so are destroyed before it, while a running handler would still use
  // them.
  server_.stop();
}

void FakeCodeName::know(std::string token) {
  std::lock_guard lock(mu_);
  tokens_.push_back(std::move(token));
}

void FakeCodeName::responses(Script script) {
  scripted_.answer("POST", "/api/app/chatgpt/responses", std::move(script));
}

void FakeCodeName::models(Script script) {
  scripted_.answer("GET", "/api/app/chatgpt/models", std::move(script));
}

void FakeCodeName::connect(Connect c) {
  std::lock_guard lock(mu_);
  connect_ = c;
}

void FakeCodeName::connect_error(std::string error) {
  std::lock_guard lock(mu_);
  connect_error_ = std::move(error);
}

void FakeCodeName::token(Token t) {
  std::lock_guard lock(mu_);
  token_ = t;
}

void FakeCodeName::disconnect(Disconnect d) {
  std::lock_guard lock(mu_);
  disconnect_ = d;
}

void FakeCodeName::status(Status s) {
  std::lock_guard lock(mu_);
  status_ = s;
}

void FakeCodeName::chatgpt(std::optional<std::string> email, std::optional<std::string> name,
                           bool sharing) {
  std::lock_guard lock(mu_);
  email_ = std::move(email);
  name_ = std::move(name);
  sharing_ = sharing;
}

std::vector<std::string> FakeCodeName::disconnected() const {
  std::lock_guard lock(mu_);
  return disconnected_;
}

std::vector<std::string> FakeCodeName::problems() const {
  std::lock_guard lock(mu_);
  return problems_;
}

std::string FakeCodeName::chatgpt_json() const {
  json::Writer w;
  w.begin_object();
  w.key("email").value(email_);
  w.key("name").value(name_);
  w.key("sharing").value(json::Value(sharing_));
  w.end_object();
  return w.take();
}

void FakeCodeName::on_connect(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const std::string state = req.get_param_value("state");
  // A code is issued for every variant, but only Redirect and WrongState send it.
  const std::string code = codes_.issue(req);

  httplib::Params back;
  switch (connect_) {
    case Connect::Redirect:
      back = {{"code", code}, {"state", state}};
      break;
    case Connect::Denied:
      back = {{"error", "denied"}, {"state", state}};
      break;
    case Connect::Error:
      back = {{"error", connect_error_}, {"state", state}};
      break;
    case Connect::NoCode:
      back = {{"state", state}};
      break;
    case Connect::WrongState:
      // The state "abc" comes back as "not-abc", which can never equal what the program sent.
      back = {{"code", code}, {"state", "not-" + state}};
      break;
  }
  res.set_redirect(SignInCodes::callback_address(req, back));
}

void FakeCodeName::on_token(const httplib::Request& req, httplib::Response& res) {
  Token script;
  std::string token;
  std::string chatgpt;
  {
    // All that the answer needs is copied in this block, since the gate below may block for long.
    // Account changes made while a request waits there do not show in its answer.
    std::lock_guard lock(mu_);
    // An unknown code, one used before or a wrong proof key.
    if (codes_.redeem(req, problems_) != SignInCodes::Redeemed::Ok) {
      res.status = 400;
      res.set_content(R"({"error":"invalid_code"})", "application/json");
      return;
    }
    script = token_;
    // Tokens run "link-1", "link-2" and so on; an empty one does not use up a number.
    token = script == Token::EmptyToken ? "" : "link-" + std::to_string(++issued_);
    // The status route knows the token from here on, even when the script then answers with an
    // error and never sends it.
    if (!token.empty()) tokens_.push_back(token);
    chatgpt = chatgpt_json();
  }

  if (script == Token::Gated) token_gate_.pass();
  json::Writer w;
  w.begin_object();
  w.key("token").value(json::Value(token));
  w.end_object();
  // {"token":"..."} with the ChatGPT part added by hand, so that the
  // variants can break it the way a service might.
  std::string issued = w.take();
  // Drops the closing brace: {"token":"link-1"} becomes {"token":"link-1" and the cases below
  // append the rest with a new brace.
  issued.pop_back();
  switch (script) {
    case Token::DuplicateKey:
      issued += R"(,"token":"other","chatgpt":)" + chatgpt + "}";
      break;
    case Token::NoSharing:
      // A fixed account, whatever chatgpt() has set, because chatgpt_json() would write `sharing`.
      issued += R"(,"chatgpt":{"email":"ada@example.com","name":"Ada"}})";
      break;
    default:
      issued += R"(,"chatgpt":)" + chatgpt + "}";
      break;
  }

  // The switch above shaped the body; this one picks the status and whether that body is sent at
  // all.
  switch (script) {
    case Token::Ok:
    case Token::Gated:
    case Token::EmptyToken:
    case Token::DuplicateKey:
    case Token::NoSharing:
      res.set_content(issued, "application/json");
      break;
    case Token::Created:
      res.status = 201;
      res.set_content(issued, "application/json");
      break;
    case Token::TrailingText:
      res.set_content(issued + " {}", "application/json");
      break;
    case Token::BadRequest:
      res.status = 400;
      res.set_content(R"({"error":"invalid_request"})", "application/json");
      break;
    case Token::ServerError:
      res.status = 500;
      res.set_content("<html>upstream fell over</html>", "text/html");
      break;
  }
}

void FakeCodeName::on_disconnect(const httplib::Request& req, httplib::Response& res) {
  Disconnect script;
  {
    std::lock_guard lock(mu_);
    const std::string bearer = bearer_of(req);
    if (bearer.empty()) problems_.push_back("disconnect without a bearer");
    if (!req.body.empty()) problems_.push_back("disconnect with a body");
    // Recorded before the answer is chosen, also when empty, so a test can see a stalled request
    // here. tokens_ is left alone: the status route goes on accepting a disconnected token.
    disconnected_.push_back(bearer);
    script = disconnect_;
  }
  switch (script) {
    case Disconnect::Revoked:
      res.set_content(R"({"revoked":true})", "application/json");
      break;
    case Disconnect::NotRevoked:
      res.set_content(R"({"revoked":false})", "application/json");
      break;
    case Disconnect::NoAnswer:
      res.set_content("{}", "application/json");
      break;
    case Disconnect::Unauthorized:
      res.status = 401;
      break;
    case Disconnect::ServerError:
      res.status = 500;
      break;
    case Disconnect::Stall:
      disconnect_gate_.pass();
      res.set_content(R"({"revoked":true})", "application/json");
      break;
  }
}

void FakeCodeName::on_status(const httplib::Request& req, httplib::Response& res) {
  bool stall = false;
  {
    std::lock_guard lock(mu_);
    // Only whether to wait is decided here. status_ is read again after the gate, so a status set
    // in the meantime decides the answer; if it is still Stall, the request falls through to the
    // account below.
    stall = status_ == Status::Stall;
  }
  if (stall) status_gate_.pass();
  std::lock_guard lock(mu_);
  const std::string bearer = bearer_of(req);
  const bool known = std::find(tokens_.begin(), tokens_.end(), bearer) != tokens_.end();
  // An unknown bearer is refused first, so it gets 401 even while ServerError is set.
  if (!known || status_ == Status::Unauthorized) {
    res.status = 401;
    return;
  }
  if (status_ == Status::ServerError) {
    res.status = 500;
    return;
  }
  res.set_content(chatgpt_json(), "application/json");
}

}  // namespace fakes
