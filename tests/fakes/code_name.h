#pragma once
// The Talvon service as the ChatGPT link meets it: the browser's connect
// page, which sends the browser back to the program with a fresh one-time
// code; the code exchange, which checks the code and its proof key; the
// disconnect; and the link's status, which the assistant's refresh asks.
// The assistant's two ChatGPT routes, the answer stream and the model
// list, answer with scripts (see fakes/provider.h). Each route's answer is
// scripted by the test; every request is in the server's log.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/provider.h"
#include "fakes/server.h"
#include "fakes/sign_in_codes.h"

namespace fakes {

class FakeCodeName {
 public:
  // What GET /api/chatgpt/connect does.
  enum class Connect {
    Redirect,    // 302 to the callback with a fresh code and the state
    Denied,      // 302 with error=denied
    Error,       // 302 with error=<connect_error>
    NoCode,      // 302 with the state only
    WrongState,  // 302 with a code and a state that is not the program's
  };
  // What POST /api/app/token answers to a good code.
  enum class Token {
    Ok,            // 200 {"token","chatgpt":{"email","name","sharing"}}
    Created,       // 201 with the same body
    BadRequest,    // 400 {"error":...}
    ServerError,   // 500 with a body that is no JSON
    EmptyToken,    // 200 with an empty token
    DuplicateKey,  // 200 with `token` twice
    NoSharing,     // 200 whose chatgpt part has no `sharing`
    TrailingText,  // 200 with text after the object
    Gated,         // 200, once the test opens the token gate
  };
  // What POST /api/app/chatgpt/disconnect answers.
  enum class Disconnect {
    Revoked,       // 200 {"revoked":true}
    NotRevoked,    // 200 {"revoked":false}
    NoAnswer,      // 200 {} (no `revoked`)
    Unauthorized,  // 401
    ServerError,   // 500
    Stall,         // nothing until the test opens the disconnect gate
  };
  // What GET /api/app/chatgpt/status answers a token it issued (or was
  // told it knows); any other bearer gets 401. Stall answers like Ok once
  // the test opens the status gate.
  enum class Status { Ok, Unauthorized, ServerError, Stall };

  explicit FakeCodeName(Server::Scheme scheme = Server::Scheme::Http);
  ~FakeCodeName();

  Server& server() { return server_; }
  std::string url() const { return server_.url(); }

  void connect(Connect c);
  void connect_error(std::string error);
  void token(Token t);
  void disconnect(Disconnect d);
  void status(Status s);
  // The ChatGPT account the exchange and the status report.
  void chatgpt(std::optional<std::string> email, std::optional<std::string> name, bool sharing);
  Gate& token_gate() { return token_gate_; }
  Gate& disconnect_gate() { return disconnect_gate_; }
  Gate& status_gate() { return status_gate_; }
  // A token the status answers as if it had issued it (a link the test
  // wrote itself).
  void know(std::string token);

  // POST /api/app/chatgpt/responses and GET /api/app/chatgpt/models.
  void responses(Script script);
  void models(Script script);
  Scripted& scripts() { return scripted_; }

  // Bearer tokens of the disconnect requests, in order.
  std::vector<std::string> disconnected() const;
  // What the service found wrong with the client's requests: a bearer or a
  // version header on the exchange, a proof key that does not match, a
  // disconnect without a bearer.
  std::vector<std::string> problems() const;

 private:
  void on_connect(const httplib::Request& req, httplib::Response& res);
  void on_token(const httplib::Request& req, httplib::Response& res);
  void on_disconnect(const httplib::Request& req, httplib::Response& res);
  void on_status(const httplib::Request& req, httplib::Response& res);
  std::string chatgpt_json() const;  // the caller holds mu_

  Server server_;
  Gate token_gate_;
  Gate disconnect_gate_;
  Gate status_gate_;
  Scripted scripted_{server_};
  mutable std::mutex mu_;
  Connect connect_ = Connect::Redirect;
  std::string connect_error_ = "server_error";
  Token token_ = Token::Ok;
  Disconnect disconnect_ = Disconnect::Revoked;
  Status status_ = Status::Ok;
  std::optional<std::string> email_ = "ada@example.com";
  std::optional<std::string> name_ = "Ada";
  bool sharing_ = true;
  int issued_ = 0;
  std::vector<std::string> tokens_;
  SignInCodes codes_;
  std::vector<std::string> disconnected_;
  std::vector<std::string> problems_;
};

}  // namespace fakes
