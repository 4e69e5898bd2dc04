// tavorin-test-certs: a throw-away authority and a loopback server certificate for
// running the services on this machine (the demo).
//
//   tavorin-test-certs FOLDER
//
// Writes ca.pem (the anchor a client trusts), server.pem and server.key into FOLDER.

#include <cstdio>

#include "test-tls/test_ca.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavorin-test-certs FOLDER\n");
    return 2;
  }
  auto made = tavorin::tools::make_test_certificates(argv[1], "DNS:localhost,IP:127.0.0.1");
  if (!made) {
    std::fprintf(stderr, "tavorin-test-certs: %s\n", made.error().c_str());
    return 1;
  }
  return 0;
}
