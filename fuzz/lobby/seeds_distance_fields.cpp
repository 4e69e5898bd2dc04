// Seeds for fuzz_distance_fields: fields of the right size, one byte short and one long.
#include <string>

#include "fuzz_input.hpp"
#include "lobby-data/lobby_pack_writer.hpp"
#include "seed_writer.hpp"

int main(int argc, char** argv) {
  using namespace tavorin::lobby_data;
  using namespace tavorin::lobby::fuzzing;
  if (argc != 2) return 2;
  const std::filesystem::path folder(argv[1]);
  bool ok = true;
  for (size_t size : {size_t(2'097'152), size_t(2'097'151), size_t(2'097'153)}) {
    std::vector<uint8_t> field(size);
    for (size_t i = 0; i < size; ++i) field[i] = uint8_t(i >> 14);
    ok &= write_seed(folder, "field-" + std::to_string(size), fuzz_input(0, zlib_compress(field, 9)));
  }
  return ok ? 0 : 1;
}
