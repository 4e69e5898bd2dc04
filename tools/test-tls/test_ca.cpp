/*
 * Builds a two-level certificate chain in memory with OpenSSL and writes it out as PEM. Both
 * certificates take the same path: fill in the fields, add the extensions, then sign with the
 * authority's key. Signing comes last because the signature covers everything set before it. The
 * authority must also be complete first, since the server certificate copies its name and key
 * identifier. Any failed step returns early, and the smart pointers release the OpenSSL objects.
 */
#include "test-tls/test_ca.hpp"

#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tavorin::tools {
namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

// 604800 seconds, counted from the moment of the call.
constexpr long valid_seconds = 7 * 24 * 3600;

// The context lets OpenSSL derive values from the certificates themselves: "hash" reads the
// subject's public key, "keyid" the issuer's key identifier. For a self-signed certificate both
// arguments are the same.
Status add_extension(X509* issuer, X509* subject, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, subject, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return fail("the certificate extension " + value + " was refused");
  X509_add_ext(subject, ext, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
  return {};
}

Cert make_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer) {
  Cert cert(X509_new());
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour back lets a peer whose clock runs slightly behind accept the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), valid_seconds);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                             -1, 0);
  // A null issuer makes the certificate name itself as issuer, as a root does.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

// A null cert or key is skipped, so one function writes either kind of file.
Status write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("could not write " + path);
  FILE* f = ::fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    return fail("could not write " + path);
  }
  const bool ok = (!cert || PEM_write_X509(f, cert) == 1) &&
                  (!key || PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1);
  std::fclose(f);
  if (!ok) return fail("could not write " + path);
  return {};
}

}  // namespace

Result<TestCertificates> make_test_certificates(const std::string& folder, const std::string& names) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return fail("no key pair could be made");
  Cert ca = make_certificate(ca_key.get(), "Tavorin test authority", 1, nullptr);
  TAVORIN_CHECK(add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE"));
  TAVORIN_CHECK(add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign"));
  // Must come before the server's "keyid" extension, which looks this identifier up in the
  // authority.
  TAVORIN_CHECK(add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash"));
  if (X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) return fail("the authority could not sign itself");
  Cert server = make_certificate(server_key.get(), "localhost", 2, ca.get());
  TAVORIN_CHECK(add_extension(ca.get(), server.get(), NID_basic_constraints, "critical,CA:FALSE"));
  TAVORIN_CHECK(add_extension(ca.get(), server.get(), NID_subject_alt_name, names));
  TAVORIN_CHECK(add_extension(ca.get(), server.get(), NID_ext_key_usage, "serverAuth"));
  TAVORIN_CHECK(add_extension(ca.get(), server.get(), NID_authority_key_identifier, "keyid"));
  if (X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0) return fail("the server certificate could not be signed");
  TestCertificates out{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
  TAVORIN_CHECK(write_pem(out.ca_file, ca.get(), nullptr));
  TAVORIN_CHECK(write_pem(out.certificate_file, server.get(), nullptr));
  // Only the server's key is written. The authority's key is freed on return, so nothing further
  // can be signed with it.
  TAVORIN_CHECK(write_pem(out.key_file, nullptr, server_key.get()));
  return out;
}

}  // namespace tavorin::tools
