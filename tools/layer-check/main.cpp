// `tavorin-layer-check ROOT`: checks every include and every library link of the engine,
// the platform layers, the launcher and the servers under ROOT against the layer table
// in ROOT/README.md, printing each breach. Exit status 0 when there is none, 1 when there are, 2 when the
// table cannot be read.

#include <cstdio>

#include "base/file.hpp"
#include "layer-check/layer_check.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavorin-layer-check REPOSITORY_ROOT\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  // The README is a page of text; a megabyte is far more than it will ever hold.
  const auto document = tavorin::read_whole_file((root / "README.md").string(), 1u << 20);
  if (!document) {
    std::fprintf(stderr, "%s\n", document.error().c_str());
    return 2;
  }
  const auto table = tavorin::layers::read_table(
      std::string_view(reinterpret_cast<const char*>(document->data()), document->size()));
  if (!table) {
    std::fprintf(stderr, "README.md: %s\n", table.error().c_str());
    return 2;
  }
  const auto findings = tavorin::layers::check(root, *table, tavorin::layers::repository_layout());
  for (const auto& finding : findings) std::printf("%s\n", finding.c_str());
  if (!findings.empty()) {
    std::printf("%zu includes, links or table entries break the layer table (README.md, Layout)\n", findings.size());
    return 1;
  }
  return 0;
}
