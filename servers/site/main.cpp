// tavorin-site: the download site the launcher fetches builds and lists from.
//
//   tavorin-site --cert server.pem --key server.key --root FOLDER [--listen 127.0.0.1]
//                [--port 8444] [--publish BUILD_FOLDER [--origin https://HOST[:PORT]]
//                [--update-package FILE --update-version A.B.C.D]] [--bytes-per-second N]
//
// --publish lays the build folder out as "gamefiles/1.8.1/" with its manifest, and
// writes the compatibility list, before serving. The documents name the site by
// --origin, the address players reach it at (by default the listen address and port,
// which must then be one address, not every interface). --update-package offers a
// launcher package as the launcher's update, at --update-version; without it the site
// offers no update.
// --bytes-per-second paces every answer's body (a slow link, for watching a download).
// The site stops on SIGINT or SIGTERM.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/stop_signals.hpp"
#include "servers/site/site.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tavorin-site --cert FILE --key FILE --root FOLDER [--listen ADDRESS] [--port N] "
               "[--publish BUILD_FOLDER [--origin https://HOST[:PORT]] [--update-package FILE --update-version A.B.C.D]] "
               "[--bytes-per-second N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavorin::site;
  SiteOptions options;
  options.port = 8444;
  std::string publish;
  std::string origin_option;
  std::string update_file;
  std::string update_version;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--cert") {
      options.certificate_file = value;
    } else if (arg == "--key") {
      options.key_file = value;
    } else if (arg == "--root") {
      options.root = value;
    } else if (arg == "--listen") {
      options.address = value;
    } else if (arg == "--port") {
      options.port = std::atoi(value.c_str());
      if (options.port <= 0 || options.port > 65535) return usage();
    } else if (arg == "--publish") {
      publish = value;
    } else if (arg == "--origin") {
      origin_option = value;
    } else if (arg == "--update-package") {
      update_file = value;
    } else if (arg == "--update-version") {
      update_version = value;
    } else if (arg == "--bytes-per-second") {
      char* end = nullptr;
      const unsigned long long rate = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || value[0] == '-') return usage();
      options.bytes_per_second = rate;
    } else {
      return usage();
    }
  }
  if (options.certificate_file.empty() || options.key_file.empty() || options.root.empty()) return usage();
  if (update_file.empty() != update_version.empty()) return usage();
  if (publish.empty() && (!origin_option.empty() || !update_file.empty())) return usage();
  if (!publish.empty()) {
    auto origin = origin_option.empty() ? listen_origin(options.address, options.port) : public_origin(origin_option);
    if (!origin) {
      std::fprintf(stderr, "tavorin site: %s\n", origin.error().c_str());
      return 2;
    }
    std::error_code ignored;
    std::filesystem::create_directories(options.root, ignored);
    std::optional<UpdatePackage> update;
    if (!update_file.empty()) update = UpdatePackage{update_file, update_version};
    auto laid_out = publish_build(options.root, publish, "1.8.1");
    if (laid_out) laid_out = write_site_documents(options.root, *origin, update);
    if (!laid_out) {
      std::fprintf(stderr, "tavorin site: %s\n", laid_out.error().c_str());
      return 1;
    }
  }

  tavorin::StopSignals stop_signals;
  Site site;
  std::fprintf(stderr, "tavorin site: serving %s on https://%s:%d\n", options.root.c_str(), options.address.c_str(),
               options.port);
  auto ran = stop_signals.serve([&] { return site.run(options); }, [&] { site.stop(); });
  if (!ran) std::fprintf(stderr, "tavorin site: %s\n", ran.error().c_str());
  return ran ? 0 : 1;
}
