// Writes custom-cosmetics.json documents as the seed corpus: both record forms, every
// list, and the values at the edges of the rules.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> texts = {
      R"({"schema":1,"build":"1.8.1"})",
      R"([1,"1.8.1",[],[],[],[],[]])",
      R"({"schema":1,"build":"1.8.1","outfits":[{"template":"AthenaCharacter:Mine","name":"Mine",
          "body":{"asset":"/Game/A/Body","mesh":"/game/a/body_mesh"},"head":["/game/a/head","/game/a/head_mesh"],
          "accessories":[{"asset":"/game/a/hat","mesh":"/game/a/hat_mesh"}],"female":true}]})",
      R"({"schema":1,"build":"1.8.1","pickaxes":[{"template":"AthenaPickaxe:Two","name":"Two",
          "mesh":"/game/p/main","offhand":"/game/p/off","offhand_rotation":[-180,0,180]}],
          "gliders":[["AthenaGlider:Ride","Ride","/game/g/mesh",null,[0,0,0],true]]})",
      R"({"schema":1,"build":"1.8.1","banners":[{"template":"HomebaseBannerIcon:Mine","name":"B","asset":"/game/b/i"}],
          "music":[["AthenaMusicPack:Song","Song","/game/m/song"]]})",
      R"({"schema":1,"build":"1.8.1","pickaxes":[{"template":"AthenaPickaxe:DefaultPickaxe","name":" \u00e9 ",
          "mesh":"/game/x","offhand_rotation":[40000,0,0]}]})",
  };
  const std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int index = 0;
  for (const std::string& text : texts) {
    std::ofstream out(folder / ("cosmetics_" + std::to_string(index++) + ".json"), std::ios::binary);
    out << text;
  }
  return 0;
}
