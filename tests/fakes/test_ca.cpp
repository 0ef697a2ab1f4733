/*
 * Builds a self-signed root and two server certificates in memory with OpenSSL, on the first call
 * of get(). The root has to be finished first, since the others take their issuer name, authority
 * key identifier and signature from it. A checked step that fails throws, so get() then returns no
 * half-made object. Only the root's certificate is written to disk; the private keys stay in
 * memory.
 */
#include "fakes/test_ca.h"

#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "config/config.h"

namespace fakes {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The "hash" and "keyid" values are worked out from the subject and issuer given here, so the
  // certificate's public key must be set beforehand, as new_cert() does.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext, -1) == 1, "add extension");
  // X509_add_ext() stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, so a clock slightly behind still accepts it, until seven days from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

// A server certificate signed by the CA for the given subject names.
Cert leaf(EVP_PKEY* key, const char* common_name, long serial, X509* ca_cert, EVP_PKEY* ca_key,
          const std::string& names) {
  Cert cert = new_cert(key, common_name, serial);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert));
  add_extension(cert.get(), ca_cert, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca_cert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(cert.get(), ca_cert, NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), ca_cert, NID_subject_alt_name, names.c_str());
  add_extension(cert.get(), ca_cert, NID_authority_key_identifier, "keyid");
  // Signing comes last because the signature covers the names and extensions set above. Success
  // returns the signature's length, hence the test for more than zero.
  check(X509_sign(cert.get(), ca_key, EVP_sha256()) > 0, "sign server");
  return cert;
}

}  // namespace

const TestCa& TestCa::get() {
  static const TestCa ca;
  return ca;
}

TestCa::TestCa() {
  ca_key_ = new_key();
  ca_cert_ = new_cert(ca_key_.get(), "Quillory test CA", 1);
  X509_set_issuer_name(ca_cert_.get(), X509_get_subject_name(ca_cert_.get()));
  add_extension(ca_cert_.get(), ca_cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca_cert_.get(), ca_cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca_cert_.get(), ca_cert_.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca_cert_.get(), ca_key_.get(), EVP_sha256()) > 0, "sign CA");

  server_key_ = new_key();
  server_cert_ = leaf(server_key_.get(), "localhost", 2, ca_cert_.get(), ca_key_.get(),
                      "IP:127.0.0.1,DNS:localhost");
  production_key_ = new_key();
  // The bare domain is listed beside its wildcard, which does not cover it. The last pattern adds
  // no dot after the star, so it relies on the suffix starting with one: ".blob.test" would give
  // "*.blob.test".
  production_cert_ = leaf(production_key_.get(), std::string(config::MAKER_DOMAIN).c_str(), 3,
                          ca_cert_.get(), ca_key_.get(),
                          fmt::format("DNS:{0},DNS:*.{0},DNS:{1},DNS:*{2}", config::MAKER_DOMAIN,
                                      config::STORAGE_BUCKET_HOST, config::BLOB_STORAGE_SUFFIX));

  // One file per process, left in the temporary folder's care.
  ca_file_ = std::filesystem::temp_directory_path() /
             ("qy-test-ca-" + std::to_string(::getpid()) + ".pem");
  FILE* f = std::fopen(ca_file_.c_str(), "w");
  check(f != nullptr, "open CA file");
  // The result is kept so that the file is closed before check() can throw.
  const bool wrote = PEM_write_X509(f, ca_cert_.get()) == 1;
  std::fclose(f);
  check(wrote, "write CA file");
}

TestCa::~TestCa() {
  std::error_code ec;
  // The error_code form does not throw when the file is already gone.
  std::filesystem::remove(ca_file_, ec);
}

}  // namespace fakes
