// Writes custom-cosmetics.json documents as the seed corpus: fixture catalogues in both
// record forms, every list, the values at the edges of the rules, a banner list, and
// texts that fail in each way the reader knows.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/cosmetics_writer.hpp"

// Gathers the handwritten texts first, then two generated documents, and writes each to a numbered
// file. The folder is created only after the argument count is checked.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  using tavorin::fixtures::sample_cosmetics_catalog;
  using tavorin::fixtures::write_cosmetics_document;
  std::vector<std::string> texts = {
      R"({"schema":1,"build":"1.8.1"})",
      R"([1,"1.8.1",[],[],[],[],[]])",
      R"({"schema":1,"build":"1.8.1","outfits":[{"template":"AthenaCharacter:Mine","name":"Mine",
          "body":{"asset":"/Game/A/Body","mesh":"/game/a/body_mesh"},"head":["/game/a/head","/game/a/head_mesh"],
          "accessories":[{"asset":"/game/a/body","mesh":"/game/a/head_mesh"}],"female":true}]})",
      R"({"schema":1,"build":"1.8.1","pickaxes":[{"template":"AthenaPickaxe:Two","name":"Two",
          "mesh":"/game/p/main","offhand":"/game/p/off","offhand_rotation":[-180,0,180]}],
          "gliders":[["AthenaGlider:Ride","Ride","/game/p/main",null,[0,0,0],true]]})",
      R"({"schema":1,"build":"1.8.1","banners":[{"template":"HomebaseBannerIcon:Mine","name":"B","asset":"/game/b/i"}],
          "music":[["AthenaMusicPack:Song","Song","/game/m/song"]]})",
      R"({"schema":1,"build":"1.8.1","pickaxes":[{"template":"AthenaPickaxe:DefaultPickaxe","name":" \u00e9 ",
          "mesh":"/game/x","offhand_rotation":[40000,0,0]}]})",
      R"({"schema":1,"build":"1.8.1","outfits":[{"template":"AthenaCharacter:CID_001_Athena_Commando_F_Default",
          "name":"\ud83d\ude00","body":["/game/a/body","/game/a/body_mesh"],"head":["/game/a/head","/game/a/head_mesh"]}],
          "banners":[["HomebaseBannerIcon:brseason01","x","/game/b"]]})",
      R"([{"template":"HomebaseBannerIcon:A","name":"A","asset":"/game/a"},["HomebaseBannerIcon:B","B","/game/b"]])",
      "{\"schema\":1.5e3,\"build\":\"1.8\\x\"}",
      "{\"schema\":-0,\"build\":\"\x01\xff\"",
      "\xEF\xBB\xBF{\"schema\":1,\"build\":\"1.8.1\"} []",
      "[1,\"1.8.1\",[[\"AthenaCharacter:X\",\"X\",[\"/game/a\"]]],],",
  };
  // The same sample catalogue is written in both record forms, so these two seeds differ in form
  // and not in content.
  texts.push_back(write_cosmetics_document(sample_cosmetics_catalog(8, 40)));
  texts.push_back(write_cosmetics_document(sample_cosmetics_catalog(8, 40), true));
  const std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int index = 0;
  for (const std::string& text : texts) {
    // The number is the text's place in the list: the twelve literals become 0 to 11 and the
    // generated documents 12 and 13. Inserting a text renumbers those after it. Binary mode keeps
    // the bytes as they are.
    std::ofstream out(folder / ("cosmetics_" + std::to_string(index++) + ".json"), std::ios::binary);
    out << text;
  }
  return 0;
}
