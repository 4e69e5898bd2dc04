/*
 * Hands out PEM texts whose bytes are linked into the program as arrays. Each array is declared
 * with its size, text() turns such a pair into a string view, and server_certificate() picks a
 * certificate together with its own key. The views point straight at the linked arrays, so nothing
 * is copied or freed and they stay valid for the whole run.
 */
#include "match-server/test_certificates.hpp"

#include <cstdint>

#include "online/link_native.hpp"

extern "C" {
// The arrays are declared without a bound, so sizeof cannot measure them and each needs a size
// symbol: tavorin_test_ca_pem pairs with tavorin_test_ca_pem_size.
#define TAVORIN_CERTIFICATE(name)             \
  extern const unsigned char name[];          \
  extern const std::uint64_t name##_size;
TAVORIN_CERTIFICATE(tavorin_test_ca_pem)
TAVORIN_CERTIFICATE(tavorin_test_localhost_pem)
TAVORIN_CERTIFICATE(tavorin_test_localhost_key)
TAVORIN_CERTIFICATE(tavorin_test_self_signed_pem)
TAVORIN_CERTIFICATE(tavorin_test_self_signed_key)
TAVORIN_CERTIFICATE(tavorin_test_other_name_pem)
TAVORIN_CERTIFICATE(tavorin_test_other_name_key)
#undef TAVORIN_CERTIFICATE
}

namespace tavorin {

namespace {

std::string_view text(const unsigned char* data, std::uint64_t size) {
  return {reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)};
}

}  // namespace

namespace match_server {

std::string_view test_authority_pem() { return text(tavorin_test_ca_pem, tavorin_test_ca_pem_size); }

CertificatePair server_certificate(Certificate certificate) {
  switch (certificate) {
    case Certificate::self_signed:
      return {text(tavorin_test_self_signed_pem, tavorin_test_self_signed_pem_size),
              text(tavorin_test_self_signed_key, tavorin_test_self_signed_key_size)};
    case Certificate::other_name:
      return {text(tavorin_test_other_name_pem, tavorin_test_other_name_pem_size),
              text(tavorin_test_other_name_key, tavorin_test_other_name_key_size)};
    // Leaves for the return below the switch, which also answers for a value that matches no case.
    case Certificate::trusted:
      break;
  }
  return {text(tavorin_test_localhost_pem, tavorin_test_localhost_pem_size),
          text(tavorin_test_localhost_key, tavorin_test_localhost_key_size)};
}

}  // namespace match_server

// Programs that link the server trust its test authority; the engine library never
// does (see online/link_native.hpp).
std::string_view online::test_trust_anchor_pem() { return match_server::test_authority_pem(); }

}  // namespace tavorin
