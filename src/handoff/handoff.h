#pragma once
// The browser hand-off both sign-ins share. The program opens the service's
// sign-in page in the user's browser, and the service sends the browser back
// to a small HTTP listener of the program on 127.0.0.1 with a one-time code.
// A random `state` ties the answer to the request; a proof key (RFC 7636,
// S256) ties the code to this process: only the challenge travels in the
// browser's address, the verifier only with the code exchange.
//
// Every step that waits (accepting, reading) watches the flow's cancel and
// its deadline, so a cancel or the time limit ends the wait at once.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/fd.h"
#include "common/result.h"
#include "json/json.h"

namespace handoff {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The request head read from one connection is cut here.
inline constexpr size_t HEAD_BYTES = 16384;
// A target that begins with this is the callback; anything else is answered
// 404 and the wait goes on.
inline constexpr std::string_view CALLBACK_PATH = "/auth/callback";
// Outside text in a log line is cut to this many bytes.
inline constexpr size_t LOG_TEXT_BYTES = 200;

struct Limits {
  // The whole hand-off, from the browser's opening to the callback.
  std::chrono::milliseconds wait = 600s;
  // One connection's whole request head: a sender that trickles or says
  // nothing is cut off after this, whatever it sent by then.
  std::chrono::milliseconds head = 10s;
  // Connections held open at once while their heads are read. When another
  // one waits to be accepted, the held one that has sent the fewest bytes
  // for its age is answered 404 and dropped to make room, but never one
  // accepted less than `grace` ago: a browser's request follows its
  // connection at once, so the callback is read before it could be chosen.
  // While every held one is that young, the next waits in the kernel's
  // queue, which keeps the order they came in. So any number of hostile
  // connections costs at most this many descriptors and head buffers, and
  // one queued behind n of them is reached after about n / connections
  // graces.
  size_t connections = 256;
  std::chrono::milliseconds grace = 150ms;
};

// ---- the listener ----

// A TCP listener on 127.0.0.1.
class Listener {
 public:
  Listener(UniqueFd fd, uint16_t port) : fd_(std::move(fd)), port_(port) {}
  uint16_t port() const { return port_; }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  uint16_t port_;
};

// Binds 127.0.0.1 on `preferred`, or, when that port is taken, on a free
// port the system chooses; the error is the second attempt's.
Checked<Listener> listen(uint16_t preferred);

// ---- random values ----

// `n` random bytes from the secure generator as unpadded base64url.
Checked<std::string> random_token(size_t n);
// The S256 challenge of a verifier: its SHA-256 as unpadded base64url.
std::string challenge(std::string_view verifier);

// ---- cancelling ----

// A one-shot cancel, fired from any thread; its descriptor turns readable
// when fired, so that a waiting poll wakes at once.
class Cancel {
 public:
  static Checked<std::shared_ptr<Cancel>> create();
  void fire();
  bool fired() const { return fired_.load(); }
  int fd() const { return fd_.get(); }

 private:
  explicit Cancel(UniqueFd fd) : fd_(std::move(fd)) {}
  std::atomic<bool> fired_{false};
  UniqueFd fd_;
};

// The slot of one owner's pending browser sign-in. A new sign-in replaces
// and cancels the older one; a cancel from a command or the sign-out ends
// whichever waits.
class Waiting {
 public:
  // A fresh cancel in the slot; the one it replaces is fired.
  Checked<std::shared_ptr<Cancel>> start();
  // Fires the waiting sign-in's cancel and empties the slot; nothing when
  // none waits.
  void cancel();
  // An ending sign-in takes its own cancel out of the slot. A newer
  // sign-in's cancel stays where it is.
  void clear(const std::shared_ptr<Cancel>& own);

 private:
  std::mutex mu_;
  std::shared_ptr<Cancel> slot_;
};

enum class Ended { Cancelled, TimedOut };

// What a waiting step looks at: the flow's cancel and its deadline.
struct Watch {
  const Cancel* cancel = nullptr;
  Clock::time_point deadline = Clock::time_point::max();
  // Why the wait is over, if it is; a cancel counts before the deadline.
  std::optional<Ended> ended() const;
};

// The hand-off's wait: `finish` (accepting the callback, checking it,
// redeeming the code, saving, answering the browser) runs under a watch of
// `cancel` and `limit`, and gives its own result, or Ended when its waiting
// steps saw the cancel or the deadline first.
template <class Finish>
auto wait(const Cancel& cancel, std::chrono::milliseconds limit, Finish&& finish) {
  return finish(Watch{.cancel = &cancel, .deadline = Clock::now() + limit});
}

// ---- the callback ----

// An accepted connection, open until answered or dropped.
class Connection {
 public:
  explicit Connection(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// The callback's query parameters; a name given twice keeps its later value.
using Query = std::map<std::string, std::string>;

struct Callback {
  Connection connection;
  Query query;
};

// Why no callback came: the wait ended, or accepting or reading the
// callback's address failed (the detail).
using AcceptFailure = std::variant<Ended, Detail>;

// Decides on one callback: true takes it; false turns it away, the claim
// having answered its connection, and the wait goes on.
using Claim = std::function<bool(Connection& connection, const Query& query)>;

// Accepts connections until one asks for the callback path and `claim`
// (none: any callback) takes it, answering the others 404 (a browser's icon
// request never ends the wait). The listener keeps being accepted from while
// heads are read: up to `limits.connections` at once, each for at most
// `limits.head`. The callback's connection is returned open, the others are
// closed.
std::expected<Callback, AcceptFailure> accept_callback(Listener& listener, const Watch& watch,
                                                       const Limits& limits = {},
                                                       const Claim& claim = {});

// Writes the page as a complete HTTP/1.1 200 answer, then closes the
// connection. Errors are ignored: the browser may have gone.
void answer_browser(Connection& connection, std::string_view body);

// ---- what every browser sign-in shares ----

// The random values of one sign-in: the state the callback must bring back
// and the proof-key verifier, in bytes before encoding.
inline constexpr size_t STATE_BYTES = 32;
inline constexpr size_t VERIFIER_BYTES = 64;

// Opens an address in the user's browser; the error is the log's detail.
using Browser = std::function<Checked<void>(const std::string& url)>;

// The body that redeems a callback's one-time code: {"code","verifier"}.
std::string exchange_body(std::string_view code, std::string_view verifier);

// The answer of a successful code exchange: an object (no key given twice,
// nothing after it) with the text `token` and the owner's own object member.
struct Redeemed {
  std::string token;
  json::Value member;
};
Checked<Redeemed> read_redeemed(std::string_view bytes, std::string_view member);

// Accepts callbacks until one carries `state` (compared in constant time).
// Any web page can send the browser to the callback: one without our state
// gets `turned_away` as its page, `on_mismatch` runs (it logs), and the wait
// goes on for the real one; connections still being read are left alone.
std::expected<Callback, AcceptFailure> accept_own_callback(
    Listener& listener, const Watch& watch, const Limits& limits, std::string_view state,
    std::string_view turned_away, const std::function<void()>& on_mismatch);

// ---- one browser sign-in, start to end ----

// Where a sign-in stopped before its callback was redeemed.
enum class Step {
  Listen,    // no loopback port could be bound
  Prepare,   // the random values or the cancel could not be made
  Browser,   // the browser did not open
  Callback,  // accepting the callback or reading its address failed
};
struct Stopped {
  Step step;
  std::string detail;
};
// The wait ended, or a step failed.
using Unfinished = std::variant<Ended, Stopped>;

// A result page's fixed texts.
struct Page {
  std::string_view title;
  std::string_view message;
};

// The fixed part of one owner's sign-in.
struct Service {
  // The service's sign-in page, after its address; the state, the challenge
  // and the port are added as parameters.
  std::string_view page;
  // The parameter added when the user's one choice for this sign-in is made.
  std::string_view choice;
  // The browser's page after the sign-in kept what the service issued, and
  // after anything else.
  Page done;
  Page failed;
  // The log line for a callback with a foreign state.
  std::string_view mismatch_line;
};

// One sign-in of one owner.
struct Flow {
  std::string site;  // the service's address, without a trailing "/"
  bool choice = false;
  uint16_t port = 0;  // preferred
  Limits limits;
  Waiting* waiting = nullptr;
};

// Redeems the callback's query with the sign-in's verifier and keeps what
// the service issued; true when all went well. The caller keeps its own
// result.
using Redeem = std::function<bool(const Query& query, const std::string& verifier)>;

// One sign-in: listens, makes the state and the proof key, opens the
// flow's address in the browser, waits in the flow's slot for the callback
// that carries the state, and redeems it. From the callback on neither a
// cancel nor the time limit cuts the work short, so whatever the service
// issues is kept or given back by `redeem`. The browser then gets the
// success or the failure page. The slot is cleared and the port freed on
// every path.
std::expected<void, Unfinished> sign_in(const Service& service, const Flow& flow,
                                        const Browser& browser, const Redeem& redeem);

// The result page: one HTML document from a title and a message, both the
// program's own fixed texts (inserted as they are).
std::string page(std::string_view title, std::string_view message);

// ---- reading a request head ----
// Pure functions over what a connection sent; any bytes are valid input.

// The head is complete: it holds an empty line.
bool head_complete(std::string_view received);
// The request target: the second white-space-separated word of the first
// line, the bytes read as UTF-8 (ill-formed sequences replaced).
std::optional<std::string> request_target(std::string_view head);
// The target asks for the callback (a prefix test).
bool is_callback(std::string_view target);
// The callback's query, or why the target is no address.
Checked<Query> callback_query(std::string_view target);
// Form decoding: "&"-separated name=value pairs, "+" a space, percent
// escapes decoded (a broken escape stays as it is), ill-formed UTF-8
// replaced.
Query decode_form(std::string_view query);

// Outside text made fit for a log line: read as UTF-8, control characters
// and backslashes escaped, cut to LOG_TEXT_BYTES bytes.
std::string loggable(std::string_view outside);

}  // namespace handoff
