#include "crypto/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "common/diag.h"
#include "text/text.h"

namespace crypto {

namespace {

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The newest libcrypto error as text, for a diagnostic.
std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "no detail";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Only fails when libcrypto itself is broken: the process cannot do anything
// safe without it.
void must(bool ok, const char* what) {
  if (ok) return;
  diag::say("crypto {}: libcrypto failed", what);
  std::abort();
}

// Fetched once: looking the algorithm up on every call takes a global lock
// and costs more than hashing a short text (one per sighting row). Never
// freed: it lives as long as the process.
const EVP_MD* sha256_md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  must(md != nullptr, "sha-256");
  return md;
}

struct CtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Digest sha256(std::string_view bytes) {
  const EVP_MD* md = sha256_md();
  Digest d{};
  unsigned int len = 0;
  must(EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, md, nullptr) == 1 && len == d.size(),
       "sha-256");
  return d;
}

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  must(state_->ctx != nullptr, "sha-256");
  must(EVP_DigestInit_ex(state_->ctx.get(), sha256_md(), nullptr) == 1, "sha-256");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Sha256& Sha256::update(std::string_view bytes) {
  must(EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) == 1, "sha-256");
  return *this;
}

Digest Sha256::finish() {
  Digest d{};
  unsigned int len = 0;
  must(EVP_DigestFinal_ex(state_->ctx.get(), d.data(), &len) == 1 && len == d.size(), "sha-256");
  must(EVP_DigestInit_ex(state_->ctx.get(), sha256_md(), nullptr) == 1, "sha-256");
  return d;
}

Digest512 blake2b512(std::string_view bytes) {
  Digest512 d{};
  unsigned int len = 0;
  must(EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_blake2b512(), nullptr) == 1 &&
           len == d.size(),
       "blake2b-512");
  return d;
}

bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature) {
  if (public_key.size() != ED25519_KEY_BYTES || signature.size() != ED25519_SIGNATURE_BYTES) {
    return false;
  }
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key),
                                       public_key.size()));
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 hashes the message itself: no digest is named, and the message
  // goes in whole in one call.
  const bool valid = key && ctx &&
                     EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                     EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(),
                                      bytes_of(message), message.size()) == 1;
  // A refusal leaves its reason queued; it says nothing the answer does not.
  ERR_clear_error();
  return valid;
}

std::string hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(text::hex_digit(c >> 4));
    out.push_back(text::hex_digit(c));
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  return hex(as_text(sha256(bytes)));
}

Checked<std::string> random_bytes(size_t n) {
  std::string out(n, '\0');
  if (n > INT_MAX) return Bad("random: too many bytes asked for");
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Bad("random: " + openssl_error());
  }
  return out;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  size_t done = 0;
  // EVP_EncodeBlock takes an int length: feed it in whole groups of three.
  constexpr size_t kChunk = size_t{3} << 20;
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    const size_t n = std::min(kChunk, bytes.size() - at);
    const int wrote = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + done),
                                      bytes_of(bytes) + at, static_cast<int>(n));
    done += static_cast<size_t>(wrote);
  }
  out.resize(done);
  return out;
}

Checked<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return Bad("base64: length is not a multiple of 4");
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t body = text.size() - pad;
  for (size_t i = 0; i < body; ++i) {
    if (value_of(text[i]) < 0) return Bad("base64: character outside the alphabet");
  }
  // The bits that padding leaves unused must be zero, so that one byte
  // sequence has exactly one text.
  if (pad == 1 && (value_of(text[body - 1]) & 0x3) != 0) return Bad("base64: stray bits");
  if (pad == 2 && (value_of(text[body - 1]) & 0xf) != 0) return Bad("base64: stray bits");

  // Checked whole, the text decodes with libcrypto, a group of four
  // characters at a time into three bytes (padding decodes as zero bytes).
  std::string out(text.size() / 4 * 3, '\0');
  constexpr size_t kChunk = size_t{4} << 20;
  size_t done = 0;
  for (size_t at = 0; at < text.size(); at += kChunk) {
    const size_t n = std::min(kChunk, text.size() - at);
    const int wrote = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + done),
                                      bytes_of(text) + at, static_cast<int>(n));
    if (wrote < 0) return Bad("base64: " + openssl_error());
    done += static_cast<size_t>(wrote);
  }
  out.resize(done - pad);
  return out;
}

std::string base64url(std::string_view bytes) {
  std::string out = base64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace crypto
