#pragma once
// Loopback HTTPS for tests: a certification authority made at test time (nothing
// secret is kept in the repository), a server certificate it signs, a scripted HTTPS
// server on 127.0.0.1, and a UI thread to receive the HTTP client's answers on.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "services/dispatcher.hpp"

namespace tavorin::testing {

// A private temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavorin_test.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

namespace tls_detail {

inline void add_extension(X509* issuer, X509* subject, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, subject, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr) << value;
  X509_add_ext(subject, ext, -1);
  X509_EXTENSION_free(ext);
}

inline X509* make_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                              EVP_PKEY* issuer_key) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                             -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  (void)issuer_key;
  return cert;
}

inline void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace tls_detail

// ca.pem (the trust anchor), server.pem and server.key in a folder of their own.
// `names` is the server certificate's subjectAltName.
struct TestCa {
  TempFolder folder;
  std::string ca_file = folder.file("ca.pem");
  std::string certificate_file = folder.file("server.pem");
  std::string key_file = folder.file("server.key");

  explicit TestCa(const char* names = "DNS:localhost,IP:127.0.0.1") {
    using namespace tls_detail;
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* server_key = EVP_EC_gen("P-256");
    X509* ca = make_certificate(ca_key, "Tavorin test authority", 1, nullptr, nullptr);
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    X509_sign(ca, ca_key, EVP_sha256());
    X509* server = make_certificate(server_key, "localhost", 2, ca, ca_key);
    add_extension(ca, server, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(ca, server, NID_subject_alt_name, names);
    add_extension(ca, server, NID_ext_key_usage, "serverAuth");
    add_extension(ca, server, NID_authority_key_identifier, "keyid");
    X509_sign(server, ca_key, EVP_sha256());
    write_pem(ca_file, ca, nullptr);
    write_pem(certificate_file, server, nullptr);
    write_pem(key_file, nullptr, server_key);
    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(server_key);
    EVP_PKEY_free(ca_key);
  }
};

// An HTTPS server on 127.0.0.1 whose routes a test writes; stops when destroyed.
class ScriptedServer {
 public:
  explicit ScriptedServer(const TestCa& ca)
      : http_(ca.certificate_file.c_str(), ca.key_file.c_str()) {}
  ~ScriptedServer() { stop(); }

  httplib::SSLServer& http() { return http_; }

  // Starts listening; call after the routes are set.
  void start() {
    port_ = http_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    http_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string origin(const char* host = "localhost") const {
    return "https://" + std::string(host) + ":" + std::to_string(port_);
  }

 private:
  httplib::SSLServer http_;
  std::thread thread_;
  int port_ = 0;
};

// The test's thread is the UI thread: answers posted to it run while it pumps.
class UiThread {
 public:
  services::Dispatcher& dispatcher() { return ui_; }
  std::function<void(std::function<void()>)> post() {
    return [this](std::function<void()> work) { ui_.post(std::move(work)); };
  }
  // Runs posted work until `done` holds or the time is up; false on time-out.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (ui_.run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Runs what is posted for a while, for checks that nothing more arrives.
  void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
  }

 private:
  services::Dispatcher ui_;
};

}  // namespace tavorin::testing
