/*
 * Reads public keys and signatures in minisign's text format and checks a bundle against them.
 * Each file arrives as one Base64 text, is decoded, split into lines and taken apart into a struct
 * that owns its bytes; a wrong line count, prefix, length or algorithm ends the parse with a
 * reason. Verification then compares key ids and checks two signatures, one for the bundle and one
 * that ties the trusted comment to it. Nothing is kept between calls.
 */
#include "updates/minisign.h"

#include <algorithm>
#include <vector>

#include "crypto/crypto.h"
#include "text/text.h"

namespace updates::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kKeyLineBytes = 2 + 8 + crypto::ED25519_KEY_BYTES;
constexpr size_t kSignatureLineBytes = 2 + 8 + crypto::ED25519_SIGNATURE_BYTES;

// The file's lines, without their line ends; a final line end does not
// start another line.
std::vector<std::string_view> lines_of(std::string_view file) {
  std::vector<std::string_view> out;
  while (!file.empty()) {
    const size_t end = file.find('\n');
    std::string_view line = file.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    file.remove_prefix(end + 1);
  }
  return out;
}

// Copies eight bytes without looking at the length, so callers must have checked the size of the
// decoded line first.
KeyId key_id_of(std::string_view bytes) {
  KeyId id{};
  std::copy_n(bytes.begin(), id.size(), id.begin());
  return id;
}

Checked<std::string> decode_file(std::string_view base64, std::string_view what) {
  auto file = crypto::base64_decode(text::trim(base64));
  if (!file) return Bad(std::string(what) + " is not Base64");
  if (!text::is_valid_utf8(*file)) return Bad(std::string(what) + " is not UTF-8 text");
  return std::move(*file);
}

}  // namespace

Checked<PublicKey> parse_public_key(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() != 2) return Bad("the public key file does not have two lines");
  if (!lines[0].starts_with(kUntrusted)) return Bad("the public key has no untrusted comment");
  auto raw = crypto::base64_decode(lines[1]);
  if (!raw) return Bad("the public key line is not Base64");
  // The exact length is settled before any slicing, which keeps the offsets 2 and 10 below in
  // range and leaves exactly the key from offset 10 on.
  if (raw->size() != kKeyLineBytes) return Bad("the public key line has the wrong length");
  if (raw->substr(0, 2) != "Ed") return Bad("the public key is not an Ed25519 key");
  return PublicKey{.key_id = key_id_of(std::string_view(*raw).substr(2)), .key = raw->substr(10)};
}

Checked<Signature> parse_signature(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() != 4) return Bad("the signature file does not have four lines");
  if (!lines[0].starts_with(kUntrusted)) return Bad("the signature has no untrusted comment");
  if (!lines[2].starts_with(kTrusted)) return Bad("the signature has no trusted comment");

  auto raw = crypto::base64_decode(lines[1]);
  if (!raw) return Bad("the signature line is not Base64");
  if (raw->size() != kSignatureLineBytes) return Bad("the signature line has the wrong length");
  Signature s;
  // The two names differ only in the case of the second letter, and the choice decides what verify
  // passes to Ed25519: the digest or the whole bundle.
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm == "ED") {
    s.algorithm = Algorithm::Prehashed;
  } else if (algorithm == "Ed") {
    s.algorithm = Algorithm::Legacy;
  } else {
    return Bad("the signature algorithm is not known");
  }
  s.key_id = key_id_of(std::string_view(*raw).substr(2));
  s.signature = raw->substr(10);
  // Kept without its prefix and line end, because the global signature covers the signature bytes
  // followed by just this text.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));

  auto global = crypto::base64_decode(lines[3]);
  if (!global) return Bad("the global signature is not Base64");
  if (global->size() != crypto::ED25519_SIGNATURE_BYTES) {
    return Bad("the global signature has the wrong length");
  }
  s.global_signature = std::move(*global);
  return s;
}

Checked<PublicKey> decode_public_key(std::string_view base64) {
  return parse_public_key(TRY(decode_file(base64, "the public key")));
}

Checked<Signature> decode_signature(std::string_view base64) {
  return parse_signature(TRY(decode_file(base64, "the signature")));
}

Checked<void> verify(const PublicKey& key, const Signature& signature, std::string_view bytes) {
  // A key id is only a label and proves nothing; comparing it first gives a clearer reason than a
  // failed signature would.
  if (key.key_id != signature.key_id) return Bad("the signature was made with another key");
  // Declared outside the branch because `message` may view it until the signature has been
  // checked.
  crypto::Digest512 digest{};
  std::string_view message = bytes;
  if (signature.algorithm == Algorithm::Prehashed) {
    digest = crypto::blake2b512(bytes);
    message = crypto::as_text(digest);
  }
  if (!crypto::ed25519_verify(key.key, message, signature.signature)) {
    return Bad("the signature does not match the bundle");
  }
  // The trusted comment is signed too: without this check it could be
  // changed at will.
  if (!crypto::ed25519_verify(key.key, signature.signature + signature.trusted_comment,
                              signature.global_signature)) {
    return Bad("the trusted comment does not match its signature");
  }
  return {};
}

Checked<void> verify(std::string_view public_key_base64, std::string_view signature_base64,
                     std::string_view bytes) {
  // The key is decoded first, so a broken key is reported even when the signature is broken too.
  const PublicKey key = TRY(decode_public_key(public_key_base64));
  const Signature signature = TRY(decode_signature(signature_base64));
  return verify(key, signature, bytes);
}

}  // namespace updates::minisign
