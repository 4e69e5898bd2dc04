#pragma once
// The match server's test certificates, made by make_test_certificates.sh at build
// time and embedded in the server.

#include <string_view>

#include "match-server/match_server.hpp"

namespace tavorin::match_server {

struct CertificatePair {
  std::string_view certificate;  // PEM
  std::string_view key;          // PEM
};

CertificatePair server_certificate(Certificate certificate);

}  // namespace tavorin::match_server
