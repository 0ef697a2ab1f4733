#pragma once
// A throw-away certificate authority, made once per test process with
// OpenSSL, and two server certificates it signed: one for IP:127.0.0.1 and
// DNS:localhost, one for the production host names of the addon downloads
// (the maker's domain and its subdomains, the storage-bucket host, hosts
// under the blob-storage suffix), which tests reach through a client's
// connect-to map. The CA's certificate is also written to a file, for the
// clients that trust it.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>

namespace fakes {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

class TestCa {
 public:
  static const TestCa& get();

  // The PEM file of the CA certificate.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  X509* server_cert() const { return server_cert_.get(); }
  EVP_PKEY* server_key() const { return server_key_.get(); }
  X509* production_cert() const { return production_cert_.get(); }
  EVP_PKEY* production_key() const { return production_key_.get(); }

 private:
  TestCa();
  ~TestCa();
  Key ca_key_;
  Cert ca_cert_;
  Key server_key_;
  Cert server_cert_;
  Key production_key_;
  Cert production_cert_;
  std::filesystem::path ca_file_;
};

}  // namespace fakes
