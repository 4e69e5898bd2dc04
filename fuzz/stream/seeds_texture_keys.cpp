// Writes the seed corpus of the texture key fuzz target: keys of every form the
// writers make, built-in names, and keys with broken parts.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stream/texture_keys.hpp"

using namespace tavorin::stream;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_texture_keys FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  // Each string becomes a whole seed file, with no header, because the target takes its entire
  // input as the key.
  std::vector<std::string> keys = {
      "/game/a/t_x",
      "/game/a/t_x!13",
      "/game/a/t_x!1!2",
      "/game/a/t_x!+7",
      "/game/a/t_x#ff8000!3",
      "/game/a/t_x#FF8000aa",
      "/game/a/t_x#+f0a0b",
      "/game/a/b|/game/a/m%00000000,00000000,3f000000,3f800000^/game/a/n",
      "/game/a/b|/game/a/m%00000000,00000000,3f000000,3f800000,",
      "/game/a/b~/engine/e@x@3f800000,80000000,+0000000",
      "/game/a/b~/game/a/e^/game/a/n@00000000,00000000,00000000",
      "/tavorin/solid-ff8000!10",
      "/tavorin/solid-ffffff!17",
      "/tavorin/light-cone#ff000080",
      "/tavorin/glow#ff8040!2",
      "/tavorin/water!9",
      "/tavorin/flame!5",
  };
  // The calls extend one string in turn, so their order is the order of its parts, with the kind
  // last. The mask rectangle spans 0.75 - 0.125 = 0.625 by 1 - 0 = 1, well above the target's 1e-6
  // minimum.
  std::string written = "/game/tex/t_base";
  append_key_mask(written, "/game/tex/t_base_m", std::array<float, 4>{0.125f, 0, 0.75f, 1});
  append_key_second(written, "/game/tex/t_base_n");
  append_key_emission(written, "/game/tex/t_base_e", {1.5f, 0.25f, 0});
  append_key_tint(written, {1, 2, 3});
  append_key_kind(written, 14);
  keys.push_back(written);
  bool ok = true;
  // Files are named by position, so this last key becomes key_17.txt, and inserting one earlier
  // renumbers those after it.
  for (size_t i = 0; i < keys.size(); ++i) {
    std::ofstream out(folder / ("key_" + std::to_string(i) + ".txt"), std::ios::binary | std::ios::trunc);
    out << keys[i];
    // A failed write keeps ok false to the end, but the remaining keys are still tried.
    ok = ok && bool(out);
  }
  return ok ? 0 : 1;
}
