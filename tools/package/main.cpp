// package dump FILE.uasset
#include <cstdio>
#include <string_view>

#include "package/dump.hpp"

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "dump") {
    std::fprintf(stderr, "usage: package dump FILE.uasset\n");
    return 2;
  }
  auto text = tavorin::tools::dump_package_file(argv[2]);
  if (!text) {
    std::fprintf(stderr, "package: %s\n", text.error().c_str());
    return 1;
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  return 0;
}
