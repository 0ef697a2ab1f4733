#include "crypto/crypto.h"
#include "handoff/handoff.h"
#include "json/json.h"

namespace handoff {

std::string exchange_body(std::string_view code, std::string_view verifier) {
  json::Writer w;
  w.begin_object();
  w.key("code").value(json::Value(code));
  w.key("verifier").value(json::Value(verifier));
  w.end_object();
  return w.take();
}

std::expected<Callback, AcceptFailure> accept_own_callback(
    Listener& listener, const Watch& watch, const Limits& limits, std::string_view state,
    std::string_view turned_away, const std::function<void()>& on_mismatch) {
  return accept_callback(listener, watch, limits, [&](Connection& connection, const Query& query) {
    const auto given = query.find("state");
    if (given != query.end() && crypto::equal_constant_time(given->second, state)) return true;
    on_mismatch();
    answer_browser(connection, turned_away);
    return false;
  });
}

}  // namespace handoff
