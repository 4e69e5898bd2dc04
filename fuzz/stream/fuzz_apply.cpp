// One reply with a package from untrusted bytes (see ../import/package_input.hpp) through
// package application, the companion steps and a planning tick. The input's first byte
// chooses the reply: bits 0-2 the asset kind, bit 3 bulk data, bit 4 block-compressed
// textures, bit 5 the same package as every companion, bits 6-7 the texture key's form.
// The rest is the package. Afterwards the streamer must still be whole: known states,
// jobs that name existing slots, image levels that hold exactly their texels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "../import/package_input.hpp"
#include "stream/apply.hpp"
#include "stream/planning.hpp"

using namespace tavorin;
using namespace tavorin::stream;

namespace {

constexpr const char* texture_keys[] = {
    "/game/fuzz/t_base",
    "/game/fuzz/t_base#ff8040",
    "/game/fuzz/t_base|/game/fuzz/t_mask^/game/fuzz/t_normal!14",
    "/tavorin/glow#102030",
};

void require(bool holds) {
  if (!holds) std::abort();
}

void check_levels(const std::vector<MipLevel>& levels, uint8_t encoding) {
  for (const MipLevel& level : levels) {
    if (encoding == encoding_rgba8) {
      require(level.bytes.size() == uint64_t(level.width) * level.height * 4);
    } else {
      require(holds_block_level(level.bytes.size(), level.width, level.height, encoding_block_bytes(encoding)));
    }
  }
}

void check_streamer(const WorldStreamer& streamer) {
  const StreamState& state = streamer.state;
  for (const MeshSlot& slot : state.meshes) require(slot.state <= asset_dropped);
  for (const TextureSlot& slot : state.textures) {
    require(slot.state <= asset_dropped);
    check_levels(slot.small_mips, encoding_rgba8);
  }
  auto check_job = [&](const GpuJob& job) {
    if (const auto* material = std::get_if<CreateMaterialJob>(&job)) {
      require(material->material_id < state.textures.size());
      check_levels(material->albedo, material->encoding);
      if (material->normal) check_levels(*material->normal, encoding_rgba8);
      if (material->emission) check_levels(material->emission->levels, encoding_rgba8);
    } else if (const auto* upload = std::get_if<UploadMeshJob>(&job)) {
      require(upload->mesh_id >= 0 && uint64_t(upload->mesh_id) < state.meshes.size());
    }
  };
  for (const GpuJob& job : state.pending_jobs) check_job(job);
  for (const GpuJob& job : streamer.jobs) check_job(job);
  require(streamer.in_flight == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const uint8_t kind = choice & 7;
  const bool with_bulk = (choice & 8) != 0;
  const bool companions = (choice & 32) != 0;
  std::optional<archive::Package> package = import::fuzzing::package_from_input(data + 1, size - 1);

  WorldStreamer streamer;
  streamer.state = new_world_streamer(96u << 20, 20000);
  StreamState& state = streamer.state;
  state.bc_textures = (choice & 16) != 0;
  state.map_levels.clear();
  const std::string key = texture_keys[choice >> 6];
  const std::string path = kind == archive::load_texture ? key : "/game/fuzz/asset";
  // Every registry knows the path, as planning would have left it.
  add_map_level(state, path, LevelPlacement{});
  state.map_levels.back().state = asset_requested;
  want_mesh(state, path);
  state.meshes.back().state = asset_requested;
  state.textures[intern_asset(state, key)].state = asset_requested;
  state.material_records[path] = MaterialRequested{};
  state.building_textures[path] = BuildingTextureRequested{};
  state.wanted_assets.push_back({path, asset_requested});
  state.character_parts[path] = asset_requested;
  state.cache_packages_in_flight.insert(path);
  streamer.in_flight = 1;

  archive::LoadReply reply;
  reply.request = archive::LoadRequest{path, 0, uint8_t(with_bulk), kind};
  if (companions && package) reply.companions = {package, package, package};
  reply.main = std::move(package);
  apply_load_reply(streamer, std::move(reply));
  for (GpuJob& job : state.pending_jobs) streamer.jobs.push_back(std::move(job));
  state.pending_jobs.clear();
  plan_stream_requests(state, Position{0, 0, 0}, 24);
  check_streamer(streamer);
  return 0;
}
