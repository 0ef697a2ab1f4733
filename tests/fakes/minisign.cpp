/*
 * Makes Ed25519 key pairs with OpenSSL and writes minisign text from them. Signing goes in layers:
 * sign_raw() gives the bare 64 bytes, parts() fills the fields of a signature file with them, and
 * the free signature_file() joins the fields into text, so a test can alter the fields in between.
 * A failed OpenSSL step ends in a std::runtime_error from check().
 */
#include "fakes/minisign.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "crypto/crypto.h"

namespace fakes {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("minisign key: ") + what);
}

std::string id_bytes(const std::array<uint8_t, 8>& id) {
  return {reinterpret_cast<const char*>(id.data()), id.size()};
}

}  // namespace

std::string signature_file(const SignatureParts& p) {
  const std::string& nl = p.line_end;
  std::string out = "untrusted comment: " + p.untrusted_comment + nl;
  // Algorithm, key id and signature run together before encoding: 2 + 8 + 64 = 74 bytes for what
  // parts() makes. No length is checked, so a test can pass a part of the wrong size.
  out += crypto::base64(p.algorithm + id_bytes(p.key_id) + p.signature) + nl;
  out += "trusted comment: " + p.trusted_comment + nl;
  out += crypto::base64(p.global_signature);
  if (p.final_line_end) out += nl;
  return out;
}

MinisignKey::MinisignKey() {
  EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  check(raw != nullptr, "keygen");
  key_.reset(raw);
  check(RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size())) == 1, "key id");
}

MinisignKey MinisignKey::with_key_id(const std::array<uint8_t, 8>& key_id) {
  MinisignKey k;
  k.key_id_ = key_id;
  return k;
}

std::string MinisignKey::public_file() const {
  std::string pk(32, '\0');
  size_t len = pk.size();
  check(EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(pk.data()),
                                    &len) == 1 &&
            len == 32,
        "public key");
  // minisign shows the id as a little-endian number.
  std::string shown;
  // Goes from the last byte to the first: an id stored as 01 02 .. 08 shows as 0807060504030201,
  // while the Base64 line below keeps the stored order.
  for (int i = 7; i >= 0; --i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", key_id_[static_cast<size_t>(i)]);
    shown += two;
  }
  return "untrusted comment: minisign public key " + shown + "\n" +
         crypto::base64("Ed" + id_bytes(key_id_) + pk) + "\n";
}

std::string MinisignKey::public_base64() const {
  return crypto::base64(public_file());
}

std::string MinisignKey::sign_raw(std::string_view message) const {
  struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  std::string sig(64, '\0');
  size_t len = sig.size();
  // Ed25519 takes no separate digest, hence the null arguments. len goes in as the buffer's size
  // and comes back as the length written.
  check(ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
            EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                           reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) == 1 &&
            len == 64,
        "sign");
  return sig;
}

SignatureParts MinisignKey::parts(std::string_view bytes, Algorithm algorithm,
                                  std::string trusted_comment) const {
  SignatureParts p;
  p.key_id = key_id_;
  if (algorithm == Algorithm::Prehashed) {
    p.algorithm = "ED";
    p.signature = sign_raw(crypto::as_text(crypto::blake2b512(bytes)));
  } else {
    p.algorithm = "Ed";
    p.signature = sign_raw(bytes);
  }
  p.trusted_comment = std::move(trusted_comment);
  // Covers the signature bytes followed by the trusted comment, without its label or line end, so
  // both fields must be set before this.
  p.global_signature = sign_raw(p.signature + p.trusted_comment);
  return p;
}

std::string MinisignKey::signature_file(std::string_view bytes, Algorithm algorithm) const {
  return fakes::signature_file(parts(bytes, algorithm));
}

std::string MinisignKey::signature(std::string_view bytes, Algorithm algorithm) const {
  return crypto::base64(signature_file(bytes, algorithm));
}

}  // namespace fakes
