#include "online/link_native.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <string>

// The built-in root set (engine/data/root_certificates.pem): PEM certificates after a
// header of comment lines, which the PEM reader passes over.
extern "C" const unsigned char tavorin_root_certificates[];
extern "C" const unsigned long long tavorin_root_certificates_size;

namespace tavorin::online {

namespace {

// Adds every certificate of a PEM text to the store; the number added, or the failure.
Result<std::size_t> add_anchors(X509_STORE* store, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return fail(tls_error_text("no memory for the root set"));
  std::size_t added = 0;
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    const int ok = X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
    if (!ok) {
      BIO_free(bio);
      return fail(tls_error_text("a root certificate was refused"));
    }
    ++added;
  }
  BIO_free(bio);
  // The reader ends every text with "no start line"; that is the end, not a fault.
  ERR_clear_error();
  return added;
}

}  // namespace

std::string tls_error_text(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Result<std::shared_ptr<LinkTlsConfig>> link_tls_config() {
  namespace ssl = boost::asio::ssl;
  std::shared_ptr<LinkTlsConfig> config;
  try {
    config = std::make_shared<LinkTlsConfig>(ssl::context(ssl::context::tls_client));
  } catch (const boost::system::system_error& error) {
    return fail(error.code().message());
  }
  SSL_CTX* context = config->context.native_handle();
  // Only the built-in set: the store starts empty and the system's is never read.
  X509_STORE* store = X509_STORE_new();
  if (!store) return fail(tls_error_text("no memory for the root set"));
  SSL_CTX_set_cert_store(context, store);

  const std::string_view roots(reinterpret_cast<const char*>(tavorin_root_certificates),
                               static_cast<std::size_t>(tavorin_root_certificates_size));
  TAVORIN_TRY(config->anchor_count, add_anchors(store, roots));
  if (test_trust_anchor_pem) {
    std::size_t added = 0;
    TAVORIN_TRY(added, add_anchors(store, test_trust_anchor_pem()));
    config->anchor_count += added;
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  return config;
}

Result<std::shared_ptr<LinkTlsConfig>> shared_link_tls_config() {
  static const Result<std::shared_ptr<LinkTlsConfig>> shared = link_tls_config();
  return shared;
}

}  // namespace tavorin::online
