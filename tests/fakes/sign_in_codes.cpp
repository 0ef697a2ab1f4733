/*
 * Hands out numbered codes, remembers the challenge each was issued for and compares it with the
 * verifier at the exchange, so both steps must go through the same object.
 */
#include "fakes/sign_in_codes.h"

#include "crypto/crypto.h"
#include "json/json.h"

namespace fakes {

std::string SignInCodes::issue(const httplib::Request& page) {
  const std::string code = "code-" + std::to_string(++codes_);
  challenges_[code] = page.get_param_value("challenge");
  return code;
}

std::string SignInCodes::callback_address(const httplib::Request& page,
                                          const httplib::Params& back) {
  return "http://127.0.0.1:" + page.get_param_value("port") + "/auth/callback?" +
         httplib::detail::params_to_query_str(back);
}

SignInCodes::Redeemed SignInCodes::redeem(const httplib::Request& exchange,
                                          std::vector<std::string>& problems) {
  // Forbidden headers are only noted; the code is still redeemed as usual.
  if (exchange.has_header("Authorization")) problems.push_back("bearer on the exchange");
  if (exchange.has_header("X-Quillory-Version")) problems.push_back("version on the exchange");
  const auto body = json::parse(exchange.body);
  const auto code = body ? (*body)["code"].as_string() : std::nullopt;
  const auto verifier = body ? (*body)["verifier"].as_string() : std::nullopt;
  auto it = code ? challenges_.find(std::string(*code)) : challenges_.end();
  if (it == challenges_.end()) return Redeemed::Unknown;
  // Copied because erasing ends the iterator. The entry goes before the proof is checked, so a
  // wrong verifier uses the code up and a second try gets Unknown.
  const std::string challenge = it->second;
  challenges_.erase(it);
  if (!verifier || crypto::base64url(crypto::as_text(crypto::sha256(*verifier))) != challenge) {
    problems.push_back("proof key does not match");
    return Redeemed::WrongProof;
  }
  return Redeemed::Ok;
}

}  // namespace fakes
