#pragma once
// minisign key pairs and signatures made in the test with OpenSSL, written
// in the two text forms the program reads: the public-key file and the
// signature file, each also as one line of Base64.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "fakes/test_ca.h"

namespace fakes {

// The parts of a signature file, for tests that write broken ones.
struct SignatureParts {
  std::string algorithm;  // "ED" (prehashed) or "Ed" (legacy)
  std::array<uint8_t, 8> key_id{};
  std::string signature;  // 64 bytes
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes
  std::string untrusted_comment = "signature from minisign secret key";
  std::string line_end = "\n";
  bool final_line_end = true;
};

// The signature file's text.
std::string signature_file(const SignatureParts& parts);

class MinisignKey {
 public:
  enum class Algorithm { Prehashed, Legacy };

  // A fresh Ed25519 key pair with a random key id.
  MinisignKey();
  // The same key id as `other`, with another key.
  static MinisignKey with_key_id(const std::array<uint8_t, 8>& key_id);

  const std::array<uint8_t, 8>& key_id() const { return key_id_; }
  // "untrusted comment: minisign public key <ID>\n<Base64 key line>\n"
  std::string public_file() const;
  // The file as the configuration holds it: 152 characters of Base64.
  std::string public_base64() const;

  // The Ed25519 signature of `message`, 64 bytes.
  std::string sign_raw(std::string_view message) const;
  SignatureParts parts(std::string_view bytes, Algorithm algorithm = Algorithm::Prehashed,
                       std::string trusted_comment = "timestamp:1700000000\tfile:bundle") const;
  std::string signature_file(std::string_view bytes,
                             Algorithm algorithm = Algorithm::Prehashed) const;
  // The signature file as a release description carries it.
  std::string signature(std::string_view bytes, Algorithm algorithm = Algorithm::Prehashed) const;

 private:
  Key key_;
  std::array<uint8_t, 8> key_id_{};
};

}  // namespace fakes
