// Writes the document fuzz target's seed corpus: world documents with start points and
// every kind of loot spot, the forms a spawn may take, and the embedded bot policy.
#include <filesystem>
#include <fstream>
#include <string>

#include "common/json.hpp"
#include "fixtures/match_island.hpp"
#include "match/bot_policy.hpp"

// Writes two world documents and one policy document as text files into a folder that must already
// exist. The target reads any input both ways, so one corpus serves both readers. The world seeds
// come first and remain if the policy cannot be loaded, which ends the program with 1.
int main(int argc, char** argv) {
  using namespace tavorin;
  if (argc < 2) return 2;
  const std::filesystem::path out(argv[1]);
  auto write = [&](const std::string& name, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed when this statement ends.
    std::ofstream(out / name, std::ios::binary) << text;
  };
  write("world", fixtures::match_world_document({.start_points = {{0, 0, 90}, {100, 0, 190}},
                                                 .chests = {{0, 100, 40}},
                                                 .ammo_boxes = {{0, -100, 40}},
                                                 .floor_loot = {{50, 50, 40}, {-50, 50, 40}}}));
  // These spawns mix good coordinates with text in place of a number and with 1e39, which is
  // beyond the largest float, about 3.4e38.
  write("spawn_forms", R"({"actors":[
    {"kind":"chest","world_location":[1,2,"x"],"instances":[[5,5,5],[6,6,"no"],[7,7,7]]},
    {"kind":"ammobox","world_location":[1,2,1e39],"instances":[[8,8,8]]},
    {"kind":"floorloot","instances":[],"always_loaded":true,"location":[9,9,9]},
    {"class":"FortPlayerStartWarmup","world":"Athena_POI_Lobby_001","world_location":[1e39,0,0]}
  ]})");
  const auto& policy = match::load_bot_policy();
  if (!policy) return 1;
  // The policy is written as a plain array without keys, so position alone gives meaning: three
  // sizes, the actions, then w1, b1, w2 and b2.
  json::Value doc = json::Array{};
  doc.push(policy->inputs);
  doc.push(policy->hidden);
  doc.push(policy->outputs);
  json::Value actions = json::Array{};
  for (const auto& a : policy->actions) actions.push(json::number_array(a));
  doc.push(std::move(actions));
  for (const auto* list : {&policy->w1, &policy->b1, &policy->w2, &policy->b2}) {
    doc.push(json::number_array(*list));
  }
  write("policy_array", json::write(doc));
  return 0;
}
