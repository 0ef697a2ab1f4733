#pragma once
// What every fake sign-in service does alike: hand out one-time codes tied
// to the page's proof-key challenge, send the browser back to the program's
// callback, and redeem a code once, checking the proof key and the headers
// an exchange must not carry. Used under its owner's lock.
#include <httplib.h>

#include <map>
#include <string>
#include <vector>

namespace fakes {

class SignInCodes {
 public:
  // A fresh code for the sign-in page's challenge.
  std::string issue(const httplib::Request& page);
  // The program's callback on the port the page was given, with `back`.
  static std::string callback_address(const httplib::Request& page, const httplib::Params& back);

  enum class Redeemed { Ok, Unknown, WrongProof };
  // Checks an exchange; what it must not carry is noted in `problems`. An
  // unknown code (or one used before) and a wrong proof key fail.
  Redeemed redeem(const httplib::Request& exchange, std::vector<std::string>& problems);

 private:
  int codes_ = 0;
  // Code -> challenge; a code is taken out when used.
  std::map<std::string, std::string> challenges_;
};

}  // namespace fakes
