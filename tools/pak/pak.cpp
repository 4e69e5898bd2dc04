// Lists the entries of a .pak archive or writes one entry's bytes to standard output.
#include <cstdio>
#include <string>
#include <string_view>

#include "archive/pak.hpp"
#include "base/text.hpp"

namespace {

using tavorin::archive::PakArchive;

constexpr const char* usage = "usage: pak list FILE\n       pak cat FILE NAME\n";

int failed(const std::string& text) {
  std::fprintf(stderr, "pak: %s\n", text.c_str());
  return 1;
}

int list(const PakArchive& archive) {
  // One tab-separated line per entry: name, size, stored size, method. Names may hold
  // anything; control bytes are escaped so that each entry stays one line of four fields.
  for (const auto& entry : archive.index.entries) {
    std::printf("%s\t%llu\t%llu\t%s\n", tavorin::escape_control_bytes(entry.name).c_str(),
                static_cast<unsigned long long>(entry.uncompressed_size),
                static_cast<unsigned long long>(entry.size), entry.compression_method == 0 ? "stored" : "zlib");
  }
  return std::fflush(stdout) == 0 ? 0 : failed("could not write the list");
}

int cat(const PakArchive& archive, std::string_view name) {
  // Of several entries with one name, the last one is the one the engine reads.
  const tavorin::archive::PakEntry* found = nullptr;
  for (const auto& entry : archive.index.entries) {
    if (entry.name == name) found = &entry;
  }
  if (found == nullptr) return failed(archive.path + ": no entry named " + std::string(name));
  auto data = tavorin::archive::unpack_pak_entry(archive, *found);
  if (!data) return failed(data.error());
  // An empty entry writes nothing.
  if ((!data->empty() && std::fwrite(data->data(), 1, data->size(), stdout) != data->size()) ||
      std::fflush(stdout) != 0) {
    return failed("could not write " + found->name);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view command = argc > 1 ? argv[1] : "";
  if (!((command == "list" && argc == 3) || (command == "cat" && argc == 4))) {
    std::fputs(usage, stderr);
    return 2;
  }
  auto archive = tavorin::archive::open_pak_archive(argv[2]);
  if (!archive) return failed(archive.error());
  return command == "list" ? list(*archive) : cat(*archive, argv[3]);
}
