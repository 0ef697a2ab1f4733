#pragma once
// The maker's web service as the sign-in meets it: the browser's sign-in
// page, which sends the browser back to the program with a fresh one-time
// code; the code exchange, which checks the code and its proof key; and the
// sign-out. Each route's answer is scripted by the test; every request is in
// the server's log. Later services add their routes to server().
//
// The roster's routes (and the account check's and the uploads', which the
// roster task sends) answer from a queue of scripted replies per route,
// then from the route's default, and keep a log of their own with what the
// roster's tests look at: the decoded query, whether the version header
// came, the body (inflated when it was sent gzip-compressed) and its JSON.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/server.h"
#include "fakes/sign_in_codes.h"
#include "json/json.h"

namespace fakes {

class FakeMaker {
 public:
  // What GET /app/desktop does.
  enum class Desktop {
    Redirect,    // 302 to the callback with a fresh code and the state
    Error,       // 302 with error=<desktop_error> instead of a code
    WrongState,  // 302 with a code and a state that is not the program's
    NoCode,      // 302 with the state only
    NoRedirect,  // 200 and a page: the user never comes back
  };
  // What POST /api/app/token answers to a good code.
  enum class Token {
    Ok,           // 200 {token, account}
    Created,      // 201 with the same body
    InvalidCode,  // 400 {"error":{"code":"invalid_code"}}
    TooMany,      // 429
    ServerError,  // 500 with a body that is no JSON
    Gated,        // 200, once the test opens the gate
    EmptyToken,   // 200 with an empty token
    NoEmail,      // 200 with an empty e-mail
    Garbage,      // 200 with a body that is no JSON
  };
  // What POST /api/app/signout answers.
  enum class Signout { Ok, Unauthorized, ServerError };

  explicit FakeMaker(Server::Scheme scheme = Server::Scheme::Http);
  ~FakeMaker();
  FakeMaker(const FakeMaker&) = delete;
  FakeMaker& operator=(const FakeMaker&) = delete;

  Server& server() { return server_; }
  std::string url() const { return server_.url(); }

  void desktop(Desktop d);
  void desktop_error(std::string error);
  void token(Token t);
  void signout(Signout s);
  // The account the next good exchanges report; the token issued is
  // "token-<n>" with n counting up, unless fixed here.
  void account(std::string email, std::optional<std::string> battletag);
  void fixed_token(std::optional<std::string> token);
  Gate& gate() { return gate_; }

  // ---- the roster ----

  enum class Roster {
    Characters,     // GET  /api/app/characters
    Guild,          // GET  /api/app/forever/guild
    Members,        // POST /api/app/forever/members
    Account,        // GET  /api/app/account
    UploadsSwitch,  // GET  /api/app/uploads
    Uploads,        // POST /api/app/uploads/addon
  };

  struct Reply {
    int status = 200;
    std::string body;
    // Sent as they are; without a Content-Type the body goes as JSON.
    std::vector<std::pair<std::string, std::string>> headers;
  };

  struct Seen {
    std::string method;
    std::string path;
    std::string target;                        // as sent, query included
    std::map<std::string, std::string> query;  // decoded
    std::optional<std::string> authorization;
    bool version_sent = false;  // X-Quillory-Version
    std::optional<std::string> content_type;
    std::optional<std::string> content_encoding;
    std::string body;  // inflated when it came gzip-compressed
    json::Value json;  // the body as JSON; null when it is none
  };

  // A reply made from the request, for defaults that depend on it.
  using Answerer = std::function<Reply(const Seen&)>;

  // Appends a reply to the route's queue.
  void script(Roster route, Reply reply);
  // What the route answers once its queue is empty. By default the members
  // route answers every slug asked for with member_record(slug,
  // MEMBER_FETCHED_AT), the uploads route 200; the others answer 404.
  void otherwise(Roster route, Reply reply);
  void otherwise(Roster route, Answerer answerer);
  std::vector<Seen> roster_requests(Roster route) const;

  static constexpr uint64_t MEMBER_FETCHED_AT = 1'700'000'000;
  // A complete member record: every key of every part present.
  static json::Value member_record(std::string_view slug, uint64_t fetched_at = MEMBER_FETCHED_AT);
  // {"members": {slug: member_record(slug)}} for every slug of a members
  // request.
  static Reply all_members(const Seen& request);

  // Tokens named by the sign-out requests, in order.
  std::vector<std::string> revoked() const;
  // What the exchange found wrong with the client's requests: a bearer or
  // version header where none belongs, a proof key that does not match.
  std::vector<std::string> problems() const;

 private:
  void on_desktop(const httplib::Request& req, httplib::Response& res);
  void on_token(const httplib::Request& req, httplib::Response& res);
  void on_signout(const httplib::Request& req, httplib::Response& res);
  void on_roster(Roster route, const httplib::Request& req, httplib::Response& res);

  Server server_;
  Gate gate_;
  mutable std::mutex mu_;
  Desktop desktop_ = Desktop::Redirect;
  std::string desktop_error_ = "access_denied";
  Token token_ = Token::Ok;
  Signout signout_ = Signout::Ok;
  std::string email_ = "ada@example.com";
  std::optional<std::string> battletag_ = "Ada#1234";
  std::optional<std::string> fixed_token_;
  int issued_ = 0;
  SignInCodes codes_;
  std::vector<std::string> revoked_;
  std::vector<std::string> problems_;
  std::map<Roster, std::vector<Reply>> roster_queues_;
  std::map<Roster, Answerer> roster_defaults_;
  std::vector<std::pair<Roster, Seen>> roster_log_;
};

}  // namespace fakes
