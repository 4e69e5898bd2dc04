/*
 * Takes finished archive loads into the streamer's state. A reply is sorted into a load error, an
 * answer without a package, or a package, and the last two go to one function for the request's
 * kind, where a null package means the asset is not to be had. Load errors are counted for each
 * request and put the asset back to be asked for again until the third, which is then handled like
 * a null package. Textures also queue jobs that carry their pixels onward. The memory budget is
 * enforced at the end, after whatever a reply brought has been stored.
 */
#include "stream/apply.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/text.hpp"
#include "characters/characters.hpp"
#include "characters/sequence_playback.hpp"
#include "characters/equipment_catalog.hpp"
#include "import/cache_import.hpp"
#include "import/levels.hpp"
#include "import/mesh.hpp"
#include "import/object_reads.hpp"
#include "import/skeletal.hpp"
#include "import/texture.hpp"
#include "stream/budget.hpp"
#include "stream/character_skins.hpp"
#include "stream/edge_limit.hpp"
#include "stream/lobby_sequence.hpp"
#include "stream/materials.hpp"
#include "stream/meshes.hpp"
#include "stream/mip_chain.hpp"
#include "stream/placements.hpp"
#include "stream/texture_keys.hpp"
#include "stream/textures.hpp"

namespace tavorin::stream {

namespace {

using archive::PropertyKind;
using characters::default_body_mesh_path;
using characters::default_head_mesh_path;
using import::lower_package_path;

// Failures of one request before it is given up on.
constexpr uint8_t failures_before_giving_up = 3;

// A first texture load beyond this share of the budget is decoded small and asked for
// again once there is room.
constexpr double texture_room_share = 0.85;

// The glow's colour when its key gives none.
constexpr std::array<uint8_t, 3> default_glow_colour = {255, 200, 120};

// How a mesh is used by characters.
struct MeshClasses {
  // The flags are worked out separately and more than one can be set, except that a default mesh
  // is not also a part. Where a single store must be chosen, store_skeletal_mesh decides by its
  // order of tests.
  bool default_mesh = false;
  bool part = false;
  bool weapon = false;
  bool glider = false;
  // True when characters may wear or hold the mesh, in which case its arrival has to rebuild the
  // posed characters.
  bool any() const { return default_mesh || part || weapon || glider; }
};

MeshClasses classify_mesh(std::string_view path) {
  MeshClasses classes;
  classes.default_mesh = path == default_body_mesh_path || path == default_head_mesh_path;
  // The default body and head have stores of their own, so they are kept out of the parts even if
  // their paths look like part meshes.
  classes.part = !classes.default_mesh && characters::is_character_part_mesh(path);
  classes.weapon = characters::is_held_item_mesh(path) || characters::is_pickaxe_mesh(path);
  classes.glider = path == characters::glider_chute_mesh || characters::is_glider_mesh(path);
  return classes;
}

// The properties of the first export of a class (an import's or an export's).
std::optional<archive::PropertyMap> class_export_properties(const archive::Package& package,
                                                            std::string_view class_name) {
  const archive::PackageExport* entry = archive::find_export_of_class(package, class_name);
  if (entry == nullptr) return std::nullopt;
  return archive::export_properties(package, *entry);
}

// --- Kinds 0 and 1: levels and cache packages ----------------------------------

// What a map level's reading says of damage to its files, as a text naming the level;
// nothing for a level that read, however few actors it has.
std::optional<std::string> level_damage(const std::string& path, const import::LevelReading& reading) {
  if (!reading.has_level) return debug_quoted(path) + ": the map holds no level, so none of it is shown";
  // A level with no actors is not damage, and neither is a partial reading: 0 of 0 and 1 of 12
  // give no text, while 0 of 12 does.
  if (reading.actors > 0 && reading.actors_read == 0) {
    return debug_quoted(path) + ": none of the map's " + std::to_string(reading.actors) +
           " actors could be read, so none of them is shown";
  }
  return std::nullopt;
}

// Imports a map level that arrived; a level whose files are damaged gives the text that
// says so.
std::optional<std::string> apply_map_level(StreamState& state, const std::string& path,
                                           const archive::Package* package) {
  // The lobby's sequence comes from the same package as its level. If it cannot be read, a
  // sequence stored earlier stays in place.
  if (package != nullptr && equals_ignoring_case(path, lobby_map_path)) {
    if (auto sequence = characters::read_lobby_sequence(*package)) {
      state.lobby_sequence = std::move(*sequence);
      want_lobby_sequence_assets(state);
    }
  }
  std::optional<std::string> damage;
  // Levels listed in map_levels carry a state and are read as worlds. A path not listed there was
  // loaded on behalf of another level and is tracked in levels_in_flight instead.
  auto level = std::find_if(state.map_levels.begin(), state.map_levels.end(),
                            [&](const MapLevel& entry) { return entry.path == path; });
  if (level != state.map_levels.end()) {
    // The state tells whether the package arrived, not how well it read: a damaged level stays
    // resident and is reported through the returned text.
    level->state = package != nullptr ? asset_resident : asset_failed;
    if (package != nullptr) {
      // The place the engine gave this level wins over what other levels say of it.
      if (auto placed = state.level_placements.find(path); placed != state.level_placements.end()) {
        state.asset_cache.level_transforms.insert_or_assign(path, placed->second);
      }
      damage = level_damage(path, import::import_world(state.asset_cache, path, *package));
    }
  } else {
    // Cleared for a null package too, or the path would stay marked as in flight. The cache import
    // is also given the null package.
    state.levels_in_flight.erase(path);
    import::import_package_into_cache(state.asset_cache, path, package);
  }
  integrate_level_placements(state);
  return damage;
}

void apply_cache_package(StreamState& state, const std::string& path, const archive::Package* package) {
  // The mark is dropped whatever came back, so a null answer does not leave the path in flight.
  state.cache_packages_in_flight.erase(path);
  import::import_package_into_cache(state.asset_cache, path, package);
  integrate_level_placements(state);
}

// --- Kind 2: meshes --------------------------------------------------------------

void store_skeletal_mesh(StreamState& state, const std::string& path, const MeshClasses& classes,
                         bool sequence_actor, import::SkeletalMeshData mesh) {
  // The first test that matches takes the mesh, so one that is both a weapon and a part goes to
  // held_meshes alone. A mesh that matches none is not kept here; apply_mesh still registers its
  // packed arrays.
  auto& store = state.character_assets;
  if (path == default_body_mesh_path) {
    store.default_body = std::move(mesh);
  } else if (path == default_head_mesh_path) {
    store.default_head = std::move(mesh);
  } else if (classes.weapon) {
    store.held_meshes.insert_or_assign(path, std::move(mesh));
  } else if (classes.glider) {
    store.glider_meshes.insert_or_assign(path, std::move(mesh));
  } else if (classes.part) {
    store.part_meshes.insert_or_assign(path, std::move(mesh));
  } else if (sequence_actor && state.lobby_sequence) {
    characters::store_sequence_asset(*state.lobby_sequence, path, std::move(mesh));
  }
}

void apply_mesh(StreamState& state, const std::string& path, const archive::Package* package) {
  auto found = state.mesh_index.find(path);
  // A path that is not in the index has no mesh entry to fill, so the package is ignored.
  if (found == state.mesh_index.end()) return;
  const uint64_t id = found->second;
  if (package == nullptr) {
    state.meshes[id].state = asset_failed;
    return;
  }
  const MeshClasses classes = classify_mesh(path);
  // A package is tried as a static mesh first and as a skeletal one after that; it is marked
  // failed when neither reading works. A static mesh skips the renaming of slots below.
  if (auto arrays = import::import_static_mesh(*package)) {
    register_streamed_mesh(state, id, path, std::move(*arrays));
    if (classes.any()) rebuild_posed_characters(state);
    return;
  }
  auto mesh = import::import_skeletal_mesh(*package);
  if (!mesh) {
    state.meshes[id].state = asset_failed;
    return;
  }
  std::optional<std::string> actor_material;
  // An actor of the lobby sequence may bring one material for the whole mesh, which then replaces
  // the name of each slot. This has to come before the packing and the store, which both take the
  // mesh as it stands.
  if (state.lobby_sequence) actor_material = characters::sequence_actor_asset(*state.lobby_sequence, path);
  if (actor_material) {
    for (std::string& name : mesh->slot_names) name = *actor_material;
  }
  if (const characters::EquipmentItem* item = characters::find_virtual_equipment(path)) {
    for (size_t slot = 0; slot < item->materials.size(); ++slot) {
      // An empty entry keeps the mesh's own material. The test comes before the slot check, so
      // materials of "a" and "" fit a mesh with one slot, while "a" and "b" make it fail.
      if (item->materials[slot].empty()) continue;
      if (slot >= mesh->slot_names.size()) {
        state.meshes[id].state = asset_failed;
        return;
      }
      mesh->slot_names[slot] = item->materials[slot];
    }
  }
  import::MeshArrays arrays = import::pack_skinned_mesh(*mesh, mesh->positions, mesh->normals);
  // The arrays are packed before this call because the mesh is moved away here.
  store_skeletal_mesh(state, path, classes, actor_material.has_value(), std::move(*mesh));
  register_streamed_mesh(state, id, path, std::move(arrays));
  if (classes.any()) rebuild_posed_characters(state);
}

// --- Kinds 3 and 4: materials and building texture data ------------------------------

void apply_material(StreamState& state, const std::string& path, const archive::Package* package) {
  // An answered request leaves an entry even when nothing could be read, which sets it apart from
  // a load error, where note_failed_load removes the entry so the path can be asked for again.
  MaterialEntry entry = NoMaterial{};
  if (package != nullptr) {
    if (auto record = resolve_section_material(*package)) entry = std::move(*record);
  }
  state.material_records.insert_or_assign(path, std::move(entry));
}

void apply_building_texture(StreamState& state, const std::string& path, const archive::Package* package) {
  BuildingTextureEntry entry = NoBuildingTexture{};
  if (package != nullptr) {
    if (auto properties = class_export_properties(*package, "BuildingTextureData")) {
      const archive::PropertyValue* diffuse = properties->find("Diffuse");
      std::optional<int32_t> index = diffuse != nullptr ? diffuse->as_object() : std::nullopt;
      // A negative object index refers to an import, that is, an object in another package, whose
      // path names the texture. With 0 or a positive index the entry stays NoBuildingTexture.
      if (index && *index < 0) {
        std::string texture = lower_package_path(archive::object_path(*package, *index));
        if (!texture.empty()) {
          // Interned before the move below, which leaves the local string without its path.
          intern_asset(state, texture);
          entry = std::move(texture);
        }
      }
    }
  }
  state.building_textures.insert_or_assign(path, std::move(entry));
}

// --- Kind 5: textures -------------------------------------------------------------

// The image the streamer makes itself for a built-in key; none for any other key.
std::optional<MipLevel> builtin_image(std::string_view key) {
  if (auto solid = solid_color_image(key)) return solid;
  if (auto cone = light_cone_image(key)) return cone;
  // The tint is split off before the comparisons, so a tinted key still matches its base. Of these
  // three images, the tint changes only the glow.
  const KeyTint tinted = split_key_tint(key);
  if (tinted.body == glow_key_base) return glow_image(tinted.tint.value_or(default_glow_colour));
  if (tinted.body == flame_key_base) return MipLevel{1, 1, {255, 255, 255, 255}};
  if (tinted.body == water_key_base) return water_image();
  return std::nullopt;
}

// The stream's whole total, not the texture slots' own bytes, is what the room test in
// apply_texture weighs against the budget.
uint64_t texture_memory_use(const StreamState& state) { return stream_memory_use(state).total(); }

// Companion textures a key names besides its mask.
uint64_t companion_count(std::string_view key) {
  // Gives 0, 1 or 2; apply_texture adds one for the main texture when it works out the bytes
  // wanted.
  return uint64_t(key_second_texture(key).has_value()) + uint64_t(key_overlay_texture(key).has_value());
}

// The slot's index doubles as the material id of the job. The levels are moved into it, so callers
// must take their size and small mips beforehand.
void push_material_job(StreamState& state, uint64_t slot_index, std::vector<MipLevel> levels, uint8_t encoding) {
  CreateMaterialJob job;
  job.albedo = std::move(levels);
  job.material_id = uint32_t(slot_index);
  job.encoding = encoding;
  job.kind = split_key_kind(state.textures[slot_index].key).kind;
  state.pending_jobs.emplace_back(std::move(job));
}

// The block-compressed levels as stored; the importer hands out only levels of whole
// blocks with exactly their bytes.
std::optional<std::pair<std::vector<MipLevel>, uint8_t>> stored_block_levels(const archive::Package& package,
                                                                             uint32_t limit, bool with_bulk) {
  auto texture = import::import_texture_export(package, limit, with_bulk);
  // No result is not a failure of the texture: apply_texture goes on to decode the package to
  // plain pixels.
  if (!texture || texture->mips.empty()) return std::nullopt;
  const uint8_t encoding = texture->format == import::CompressedTexture::dxt5 ? encoding_bc3 : encoding_bc1;
  std::vector<MipLevel> levels;
  levels.reserve(texture->mips.size());
  for (import::CompressedMip& mip : texture->mips) {
    levels.push_back(MipLevel{mip.width, mip.height, std::move(mip.blocks)});
  }
  return std::pair{std::move(levels), encoding};
}

void apply_texture(StreamState& state, const archive::LoadRequest& request, const archive::Package* package) {
  // Fills the slot in one of three ways: an image made from the key, the package's compressed
  // blocks as they are, or decoded RGBA pixels. The slot's bytes, small mips and state are set
  // before its levels go into a job.
  auto found = state.texture_index.find(request.path);
  if (found == state.texture_index.end()) return;
  const uint64_t index = found->second;
  const std::string key = state.textures[index].key;

  const uint32_t limit = texture_edge_limit(state, key);
  std::vector<MipLevel> levels;
  bool over_budget = false;
  bool retry = false;
  // A built-in key does not look at the package, so it succeeds with a null one as well.
  if (auto builtin = builtin_image(key)) {
    const uint32_t width = builtin->width, height = builtin->height;
    levels = build_mip_chain(width, height, std::move(builtin->bytes));
  } else {
    // Bytes of 0 mean the slot holds nothing yet. A slot that already has a picture skips the room
    // test, so a reload is not cut down here. With a budget of 1000 MB, a first load is held small
    // once more than 850 MB are in use.
    if (state.textures[index].bytes == 0) {
      over_budget = double(texture_memory_use(state)) > texture_room_share * double(state.budget_bytes);
    }
    const uint32_t decode_limit = over_budget ? std::min<uint32_t>(limit, small_mip_edge) : limit;
    const std::optional<std::array<uint8_t, 3>> tint = split_key_tint(key).tint;
    const bool with_bulk = request.with_bulk != 0;

    // Blocks are passed on undecoded, so they cannot take a tint, which is applied to pixels. A
    // load over budget goes the decoding way as well, where its edge is cut to the small limit.
    if (!over_budget && state.bc_textures && package != nullptr && !tint) {
      if (auto stored = stored_block_levels(*package, decode_limit, with_bulk)) {
        TextureSlot& slot = state.textures[index];
        // Both the size and the small mips are taken from the blocks before they are moved into
        // the job. The small mips are kept decoded, like those of an RGBA texture.
        slot.bytes = mip_levels_bytes(stored->first);
        slot.bytes_wanted = slot.bytes;
        slot.small_mips = decode_small_mips(stored->first, stored->second);
        slot.state = asset_resident;
        push_material_job(state, index, std::move(stored->first), stored->second);
        return;
      }
    }

    std::optional<import::TextureImage> image;
    if (package != nullptr) {
      image = import::import_texture2d_limited(*package, decode_limit, with_bulk);
      if (image && !is_rgba_image(image->width, image->height, image->pixels)) image.reset();
      // Having no usable image without the bulk data is a reason to ask again with it. Until then
      // import_texture2d_any may still find something to show, and the slot is marked below so
      // that the second request follows.
      retry = !image && !with_bulk;
      if (retry) {
        image = import::import_texture2d_any(*package, decode_limit);
        if (image && !is_rgba_image(image->width, image->height, image->pixels)) image.reset();
      }
    }
    if (!image) {
      TextureSlot& slot = state.textures[index];
      // With a package but no bulk data the slot goes back for another request. Otherwise nothing
      // more can be hoped for: a slot with an earlier picture keeps showing it, and one without is
      // failed.
      if (package != nullptr && !with_bulk) {
        slot.needs_bulk = true;
        slot.state = asset_not_loaded;
      } else {
        slot.state = slot.bytes != 0 ? asset_resident : asset_failed;
      }
      return;
    }
    // The tint goes onto the full image before the chain is built, so the smaller levels are made
    // from tinted pixels.
    if (tint) tint_grey_image(image->pixels, *tint);
    levels = package_mip_chain(*package, image->width, image->height, std::move(image->pixels), tint, false);
  }

  TextureSlot& slot = state.textures[index];
  slot.bytes = mip_levels_bytes(levels);
  slot.bytes_wanted = slot.bytes;
  // The size the texture would have at its full limit: 4 bytes a pixel and a third more for the
  // mips, or 16 x limit x limit / 3. A limit of 1024 gives 5592405 bytes, and one companion
  // doubles that to 11184810.
  if (over_budget) slot.bytes_wanted = (1 + companion_count(key)) * (16 * uint64_t(limit) * limit / 3);
  slot.small_mips = keep_small_mips(levels);
  // A reduced or provisional picture is still queued below, but the slot stays not loaded so that
  // a better one can be requested.
  slot.state = over_budget || retry ? asset_not_loaded : asset_resident;
  if (retry) slot.needs_bulk = true;
  push_material_job(state, index, std::move(levels), encoding_rgba8);
}

// --- Kinds 6 and 7: character animations and custom parts ----------------------------

void apply_animation(StreamState& state, const std::string& path, const archive::Package* package) {
  for (WantedAsset& asset : state.wanted_assets) {
    if (asset.path == path) {
      asset.state = package != nullptr ? asset_resident : asset_failed;
      break;
    }
  }
  // The sequence may name the player skeleton or a pose animation the characters load
  // too: one delivery then serves both, as the asset is not requested twice.
  const bool for_sequence = state.lobby_sequence && state.lobby_sequence->asset_paths.contains(path);
  if (for_sequence) {
    if (package != nullptr) characters::store_animation_package(*state.lobby_sequence, path, *package);
    want_lobby_sequence_assets(state);
    // A path that belongs to the sequence alone ends here; one that the characters use too goes on
    // to their store.
    if (!characters::is_character_animation_path(path)) return;
  }
  // The null package is handed on as well, so the character store learns that the animation is not
  // coming.
  characters::add_player_animation_asset(state.character_assets, path, package);
  rebuild_posed_characters(state);
}

// The definition a custom character part package gives; none when it is malformed.
std::optional<characters::CharacterPartDefinition> read_part_definition(const archive::Package& package) {
  auto properties = class_export_properties(package, "CustomCharacterPart");
  if (!properties) return std::nullopt;
  const archive::PropertyValue* mesh = properties->find("SkeletalMesh");
  const std::string* mesh_path = mesh != nullptr ? mesh->as_string() : nullptr;
  if (mesh_path == nullptr) return std::nullopt;

  characters::CharacterPartDefinition part;
  part.mesh_path = lower_package_path(*mesh_path);
  if (const archive::PropertyValue* overrides = properties->find("MaterialOverrides")) {
    if (const auto* elements = overrides->as_struct_list()) {
      for (const archive::PropertyMap& element : *elements) {
        const archive::PropertyValue* slot_value = element.find("MaterialOverrideIndex");
        std::optional<int32_t> slot = slot_value != nullptr ? slot_value->as_int() : std::nullopt;
        // The range is checked before the resize, so a bad index cannot grow the list past
        // part_material_slot_limit.
        if (element.empty() || !slot || *slot < 0 || size_t(*slot) >= characters::part_material_slot_limit) {
          return std::nullopt;
        }
        // The list grows to reach the slot, and skipped slots hold no override: slot 2 coming
        // first makes three entries with 0 and 1 empty. When a slot is named twice, the later
        // element wins.
        if (part.material_overrides.size() < size_t(*slot) + 1) part.material_overrides.resize(size_t(*slot) + 1);
        const archive::PropertyValue* material = element.find("OverrideMaterial");
        const std::string* material_path = material != nullptr ? material->as_string() : nullptr;
        part.material_overrides[size_t(*slot)] =
            material_path != nullptr ? std::optional(lower_package_path(*material_path)) : std::nullopt;
      }
    }
  }
  if (const archive::PropertyValue* data = properties->find("AdditionalData")) {
    const std::optional<int32_t> index = data->as_object();
    // Positive object indices count the package's own exports from 1, so 1 is export 0. With 0 or
    // an import the part has no attach socket.
    if (index && *index >= 1) {
      if (auto data_properties = import::export_properties(package, size_t(*index) - 1)) {
        part.attach_socket = attach_socket_name(std::move(*data_properties));
      }
    }
  }
  return part;
}

void apply_character_part(StreamState& state, const std::string& path, const archive::Package* package) {
  auto entry = state.character_parts.find(path);
  // Set to resident in advance and taken back below if the definition does not read. A path
  // without an entry is still read and stored.
  if (entry != state.character_parts.end()) entry->second = package != nullptr ? asset_resident : asset_failed;
  if (package == nullptr) return;
  auto part = read_part_definition(*package);
  if (!part) {
    // A part that does not read is as unusable as a missing one: it must not look loaded.
    if (entry != state.character_parts.end()) entry->second = asset_failed;
    return;
  }
  // The mesh is asked for before the definition, and its path with it, is moved into the store.
  want_mesh(state, part->mesh_path);
  state.character_assets.part_definitions.insert_or_assign(path, std::move(*part));
  rebuild_posed_characters(state);
}

}  // namespace

// ---------------------------------------------------------------------------------

namespace {
// Returns text for damaged map levels and nothing for the other kinds. It leaves the budget alone,
// so its callers must enforce it.
std::optional<std::string> apply_package(StreamState& state, const archive::LoadRequest& request,
                                         const archive::Package* package);
}  // namespace

void apply_load_reply(WorldStreamer& streamer, archive::LoadReply reply) {
  // The count is unchanged when already 0, so a surplus reply cannot take it below that.
  if (streamer.in_flight > 0) --streamer.in_flight;
  // An error means the load itself went wrong and may work next time, so it is counted and the
  // asset reset. Companions that came with it are not applied.
  if (!reply.main) {
    note_load_error(streamer, std::move(reply.main.error()));
    note_failed_load(streamer.state, reply.request);
    return;
  }
  // The load worked but there is no package. That answer is final: it skips the failure count and
  // marks the asset at once.
  if (!reply.main->has_value()) {
    apply_loaded_package(streamer.state, reply.request, nullptr);
    return;
  }
  // The budget is held after the companions have joined their texture: enforced before
  // them, it could drop or reduce the slot they then write into.
  if (auto damage = apply_package(streamer.state, reply.request, &**reply.main)) {
    note_load_error(streamer, std::move(*damage));
  }
  auto& [mask, normal, emission] = reply.companions;
  if (mask) apply_mask_texture(streamer, reply.request, *mask);
  if (normal) apply_second_texture(streamer, reply.request, *normal);
  if (emission) apply_overlay_texture(streamer, reply.request, *emission);
  enforce_memory_budget(streamer.state);
}

// For callers that already hold the package or know there is none. The text about a damaged level
// is dropped here; apply_load_reply is the one that reports it.
void apply_loaded_package(StreamState& state, const archive::LoadRequest& request, const archive::Package* package) {
  apply_package(state, request, package);
  enforce_memory_budget(state);
}

namespace {

std::optional<std::string> apply_package(StreamState& state, const archive::LoadRequest& request,
                                         const archive::Package* package) {
  // An arrived package starts the count afresh, so failures have to come in a row to reach the
  // limit. Giving up passes null and keeps the count, so a further error on the same request gives
  // up again at once.
  if (package != nullptr) state.failure_counts.erase({request.path, request.kind, request.with_bulk});
  switch (request.kind) {
    case archive::load_map: return apply_map_level(state, request.path, package);
    case archive::load_cache_package: apply_cache_package(state, request.path, package); break;
    case archive::load_mesh: apply_mesh(state, request.path, package); break;
    case archive::load_material: apply_material(state, request.path, package); break;
    case archive::load_building_texture: apply_building_texture(state, request.path, package); break;
    case archive::load_texture: apply_texture(state, request, package); break;
    case archive::load_animation: apply_animation(state, request.path, package); break;
    case archive::load_character_part: apply_character_part(state, request.path, package); break;
    default: break;  // no such request is ever planned
  }
  return std::nullopt;
}

}  // namespace

void note_failed_load(StreamState& state, const archive::LoadRequest& request) {
  // The bulk flag is part of the key, so a texture's loads with and without bulk data are counted
  // apart.
  uint8_t& count = state.failure_counts[{request.path, request.kind, request.with_bulk}];
  // Stops at 255, since wrapping to 0 would bring a request that was given up on back below the
  // limit.
  if (count < 255) ++count;
  // The first and second failures fall through to the resets below; the third is applied as a null
  // package, which records the asset as failed or empty.
  if (count >= failures_before_giving_up) {
    apply_loaded_package(state, request, nullptr);
    return;
  }
  const std::string& path = request.path;
  // Puts the asset back to not loaded, which leaves it open to another request. Kinds tracked by
  // the presence of an entry have that entry erased instead.
  auto reset = [](uint8_t& asset_state) { asset_state = asset_not_loaded; };
  switch (request.kind) {
    case archive::load_map:
      for (MapLevel& level : state.map_levels) {
        if (level.path == path) reset(level.state);
      }
      // The path may belong to a listed level or to one loaded for another, so both records are
      // cleared; erasing a path that is not there does nothing.
      state.levels_in_flight.erase(path);
      break;
    case archive::load_cache_package: state.cache_packages_in_flight.erase(path); break;
    case archive::load_mesh:
      if (auto found = state.mesh_index.find(path); found != state.mesh_index.end()) {
        reset(state.meshes[found->second].state);
      }
      break;
    case archive::load_material: state.material_records.erase(path); break;
    case archive::load_building_texture: state.building_textures.erase(path); break;
    case archive::load_texture:
      if (auto found = state.texture_index.find(path); found != state.texture_index.end()) {
        reset(state.textures[found->second].state);
      }
      break;
    case archive::load_animation:
      for (WantedAsset& asset : state.wanted_assets) {
        if (asset.path == path) reset(asset.state);
      }
      break;
    case archive::load_character_part:
      if (auto found = state.character_parts.find(path); found != state.character_parts.end()) {
        reset(found->second);
      }
      break;
    default: break;
  }
}

std::optional<std::string> attach_socket_name(archive::PropertyMap properties) {
  const archive::PropertyValue* socket = properties.find("AttachSocketName");
  const std::string* name = socket != nullptr ? socket->as_name() : nullptr;
  // Without a socket property holding a name there is no socket, which is kept apart from an empty
  // name.
  if (name == nullptr) return std::nullopt;
  return lowercase_ascii(*name);
}

std::vector<MipLevel> keep_small_mips(const std::vector<MipLevel>& mips) {
  std::vector<MipLevel> kept;
  for (const MipLevel& level : mips) {
    // Both sides have to fit, so a long thin level is left out. The levels are copied because
    // apply_texture moves the originals into its job afterwards.
    if (level.width <= small_mip_edge && level.height <= small_mip_edge) kept.push_back(level);
  }
  return kept;
}

std::optional<MipLevel> decode_block_level(const MipLevel& level, uint8_t encoding) {
  // The byte count is checked against the level's size in blocks before decoding, so a level with
  // the wrong amount of data gives nothing.
  if (!holds_block_level(level.bytes.size(), level.width, level.height, encoding_block_bytes(encoding))) {
    return std::nullopt;
  }
  // An encoding other than encoding_bc3 is decoded as DXT1, so callers must not pass RGBA levels
  // here.
  auto pixels = encoding == encoding_bc3 ? import::decode_dxt5(level.bytes, level.width, level.height)
                                         : import::decode_dxt1(level.bytes, level.width, level.height);
  if (!pixels) return std::nullopt;
  return MipLevel{level.width, level.height, std::move(*pixels)};
}

std::vector<MipLevel> decode_small_mips(const std::vector<MipLevel>& mips, uint8_t encoding) {
  std::vector<MipLevel> decoded;
  for (const MipLevel& level : mips) {
    if (level.width > small_mip_edge || level.height > small_mip_edge) continue;
    auto pixels = decode_block_level(level, encoding);
    // Stops at the first level that fails instead of skipping it, so the result has no gap in its
    // chain; the levels decoded before it are kept.
    if (!pixels) break;
    decoded.push_back(std::move(*pixels));
  }
  return decoded;
}

}  // namespace tavorin::stream
