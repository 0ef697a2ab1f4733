#pragma once
// One answer, streamed: the page's request body adjusted for its provider,
// sent with the credential, and the provider's events relayed to the page's
// channel one JSON value at a time, until the answer ends or the page stops
// it.
#include <string>

#include "ai/errors.h"
#include "ai/provider.h"
#include "ai/requests.h"
#include "auth/auth.h"
#include "json/json.h"
#include "platform/desktop.h"

namespace ai {

// What goes on the wire for a page's body.
struct Prepared {
  json::Value body;
  std::string path;       // after the provider's base
  bool fallback = false;  // Claude: the body has `fallbacks`
};
// The body's edits for the provider and the address they lead to; fails
// for a body that is not an object and for a Gemini model name that cannot
// go into the address.
Outcome<Prepared> prepare(Provider p, const json::Value& body);

// The whole request under its cancel signal: the credential, the sending,
// then the provider's error or its events.
Outcome<void> run_stream(const auth::Auth& auth, Cancel& cancel, Provider p,
                         const json::Value& body, platform::Channel& channel,
                         const Context& context);

// run_stream with its signal registered under the request id for as long as
// it runs.
Outcome<void> stream(const auth::Auth& auth, Requests& requests, Provider p,
                     const std::string& request_id, const json::Value& body,
                     platform::Channel& channel, const Context& context);

}  // namespace ai
