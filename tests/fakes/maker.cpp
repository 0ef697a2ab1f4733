#include "fakes/maker.h"

#include "json/json.h"

namespace fakes {

namespace {

std::string invalid_code_body() {
  return R"({"error":{"code":"invalid_code","message":"That code is not valid."}})";
}

}  // namespace

FakeMaker::FakeMaker(Server::Scheme scheme) : server_(scheme) {
  server_.route("GET", "/app/desktop",
                [this](const httplib::Request& q, httplib::Response& r) { on_desktop(q, r); });
  server_.route("POST", "/api/app/token",
                [this](const httplib::Request& q, httplib::Response& r) { on_token(q, r); });
  server_.route("POST", "/api/app/signout",
                [this](const httplib::Request& q, httplib::Response& r) { on_signout(q, r); });
}

void FakeMaker::desktop(Desktop d) {
  std::lock_guard lock(mu_);
  desktop_ = d;
}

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
      back = {{"code", code}, {"state", "not-" + state}};
      break;
    case Desktop::NoCode:
    case Desktop::NoRedirect:
      back = {{"state", state}};
      break;
  }
  res.set_redirect(SignInCodes::callback_address(req, back));
}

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
    token = fixed_token_ ? *fixed_token_ : "token-" + std::to_string(++issued_);
    email = email_;
    battletag = battletag_;
  }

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
      res.set_content("{\"token\": ", "application/json");
      break;
  }
}

void FakeMaker::on_signout(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  std::string auth = req.get_header_value("Authorization");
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
