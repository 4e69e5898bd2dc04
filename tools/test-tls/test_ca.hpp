#pragma once
// A throw-away certification authority: a fresh key pair and self-signed authority
// certificate, and a server certificate it signs, written as PEM files into a folder.
// Nothing secret is kept anywhere; each run makes its own.

#include <string>

#include "base/result.hpp"

namespace tavorin::tools {

struct TestCertificates {
  std::string ca_file;           // the trust anchor a client adds
  std::string certificate_file;  // the server's certificate
  std::string key_file;          // the server's private key (mode 0600)
};

// `names` is the server certificate's subjectAltName, e.g. "DNS:localhost,IP:127.0.0.1".
Result<TestCertificates> make_test_certificates(const std::string& folder, const std::string& names);

}  // namespace tavorin::tools
