// package dump FILE.uasset
// package mesh FILE.uasset [--obj OUT.obj]
// package texture FILE.uasset OUT.png [--limit N]
// package level FILE.umap
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/asset.hpp"
#include "package/dump.hpp"
#include "package/level.hpp"

namespace {

// Runs one package command per call. The command word and the exact argument count together choose
// a handler, which hands back either the whole report as text or an error. Output therefore
// happens in one place, after the work is done: reports go to standard output, errors to standard
// error. The exit code is 2 for a malformed command line and 1 for a command that failed.
constexpr const char* usage =
    "usage: package dump FILE.uasset\n"
    "       package mesh FILE.uasset [--obj OUT.obj]\n"
    "       package texture FILE.uasset OUT.png [--limit N]\n"
    "       package level FILE.umap\n";

int usage_error() {
  std::fputs(usage, stderr);
  return 2;
}

// The whole text must be digits: for "12x" from_chars stops at the x, so end falls short and
// nothing is returned. Empty text, a sign or a value above 64 bits is refused through ec.
std::optional<uint64_t> parse_count(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error();
  const std::string_view command = args[0];
  tavorin::Result<std::string> text = std::string();
  if (command == "dump" && args.size() == 2) {
    text = tavorin::tools::dump_package_file(args[1]);
  } else if (command == "level" && args.size() == 2) {
    text = tavorin::tools::level_command(args[1]);
  } else if (command == "mesh" && (args.size() == 2 || (args.size() == 4 && args[2] == "--obj"))) {
    std::optional<std::filesystem::path> obj;
    if (args.size() == 4) obj = std::filesystem::path(args[3]);
    text = tavorin::tools::mesh_command(args[1], obj);
  } else if (command == "texture" && (args.size() == 3 || (args.size() == 5 && args[3] == "--limit"))) {
    // Without --limit the largest 64-bit value stands in for no limit.
    uint64_t limit = std::numeric_limits<uint64_t>::max();
    if (args.size() == 5) {
      auto parsed = parse_count(args[4]);
      if (!parsed) return usage_error();
      limit = *parsed;
    }
    text = tavorin::tools::texture_command(args[1], args[2], limit);
  } else {
    return usage_error();
  }
  if (!text) {
    std::fprintf(stderr, "package: %s\n", text.error().c_str());
    return 1;
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
