// The collision world driven by a stream of operations (shapes added and removed,
// instances inserted and removed, paths, resources, attributes, casts with damage,
// server damage, resets, probes), its bookkeeping checked after every one: every live
// instance in exactly its cells or the large set and in its mesh's list, the free
// stack holding exactly the empty slots, the waiting damage counted and bounded.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "collision_input.hpp"
#include "collision_reference.hpp"
#include "fixtures/island_props.hpp"
#include "world/collide.hpp"

using namespace tavorin::world;
using tavorin::Vec3;
using namespace tavorin::world::fuzzing;

namespace {

// Built on the first call and kept for the whole process, so the worlds of all inputs share the
// same const colliders. The build result is dereferenced without a check, so each fixture mesh has
// to build.
const std::vector<std::shared_ptr<const MeshCollider>>& colliders() {
  static const auto built = [] {
    std::vector<std::shared_ptr<const MeshCollider>> out;
    for (const auto& mesh : tavorin::fixtures::island_prop_meshes()) {
      out.push_back(
          std::make_shared<const MeshCollider>(*build_mesh_collider(mesh.positions, mesh.indices)));
    }
    return out;
  }();
  return built;
}

// Picked by position, byte % 8, so reordering or resizing the list changes what existing seeds
// mean; byte 5 is the rock.
const char* const paths[] = {
    "/game/props/crates/sm_wooden_crate_01",
    "/game/props/loot/treasurechestloottier1",
    "/game/props/loot/ammocrate_closed",
    "/game/building/fort/sm_fort_floors_generic_tilebasic",
    "/game/environment/caves/urban_cave_set/s_urban_cave_ceiling",
    "/game/environment/rocks/sm_rock_01",
    "/game/../escape",
    "/engine/elsewhere",
};

// Ten ids only, so separate operations keep meeting on the same mesh. Byte 0 gives -3, byte 3
// gives 0 and byte 255 gives 2.
int32_t mesh_id(Reader& r) { return int32_t(r.byte() % 10) - 3; }  // -3 .. 6
const char* path(Reader& r) { return paths[r.byte() % std::size(paths)]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r(data, size);
  CollisionWorld world = new_collision_world();
  int operations = 0;
  while (!r.done() && operations++ < 256) {
    switch (r.byte() % op_count) {
      case op_add_shape: {
        const int32_t id = mesh_id(r);
        const auto& shape = colliders()[r.byte() % colliders().size()];
        std::vector<Transform> transforms(r.byte() % 4);
        for (auto& m : transforms) m = read_transform(r);
        add_mesh_shape(world, id, shape, transforms);
        break;
      }
      case op_insert: {
        const int32_t id = mesh_id(r);
        const Transform m = read_transform(r);
        const uint32_t owner = r.byte() % 3;
        const uint64_t version = world.collision_version;
        const auto slot = insert_instance(world, id, m, owner);
        if (!slot && world.collision_version != version)
          std::abort();  // a refusal changed the world
        break;
      }
      case op_remove:
        // Reaches two slots past the end, and the + 2 keeps the divisor above zero in an empty
        // world: with 5 slots the values are 0 to 6, and 5 and 6 name no slot.
        remove_instance(world, r.u16() % uint32_t(world.instances.size() + 2));
        break;
      case op_remove_shape:
        remove_mesh_shape(world, mesh_id(r));
        break;
      case op_register_path: {
        // The id is read in its own statement because C++ leaves the order of argument evaluation
        // open; two reads inside one call could swap their bytes.
        const int32_t id = mesh_id(r);
        register_mesh_path(world, id, path(r));
        break;
      }
      case op_set_resource: {
        const int32_t id = mesh_id(r);
        const uint8_t kind = r.byte();
        set_mesh_resource(world, id, kind < 3 ? std::optional<uint8_t>(kind) : std::nullopt);
        break;
      }
      case op_set_attributes: {
        const int32_t id = mesh_id(r);
        const Transform m = read_transform(r);
        WorldPropAttributes attributes;
        const int16_t health = r.i16();
        if (health != 0) attributes.health = float(health);
        attributes.resource = r.byte();
        attributes.resource_kind = r.byte();
        attributes.can_be_damaged = r.byte() & 1;
        set_prop_attributes(world, id, m, attributes);
        break;
      }
      case op_cast: {
        const Vec3 s = read_point(r), e = read_point(r);
        const float amount = float(r.byte()) * 4;
        // The hit goes on to damage_prop and hit_prop_info even when the cast met nothing, so both
        // have to accept a hit of kind hit_nothing.
        const SegmentHit hit = segment_cast(world, s, e);
        // Relies on hit_nothing being the largest kind; a kind numbered after it would abort here.
        if (hit.kind > hit_nothing) std::abort();
        if (hit.kind != hit_nothing && !(hit.t >= 0 && hit.t <= 1)) std::abort();
        // A hit of kind hit_prop must come from owner 0; instances inserted with owner 1 or 2 have
        // to be reported as another kind.
        if (hit.kind == hit_prop && hit.owner != 0) std::abort();
        (void)damage_prop(world, hit, amount);
        (void)hit_prop_info(world, hit);
        break;
      }
      case op_server_damage: {
        const char* p = path(r);
        const Transform m = read_transform(r);
        apply_prop_damage(world, p, m, float(r.i16()));
        break;
      }
      case op_reset:
        reset_prop_damage(world);
        break;
      case op_mark_loot:
        mark_match_loot(world);
        break;
      case op_probe: {
        const Vec3 p = read_point(r);
        const auto height = vertical_probe(world, p, float(r.i16()));
        // Equal heights pass. A NaN p[2] fails the comparison, so the probe must return nothing
        // for such a point.
        if (height && !(*height <= p[2])) std::abort();  // the floor found lies below the point
        break;
      }
    }
    for (const auto& [key, damage] : world.prop_damage) {
      if (!(damage >= 0)) std::abort();
    }
    // An empty result means no rule is broken. Checking after each operation stops the run at the
    // one that broke the world.
    if (!reference::check_world(world).empty()) std::abort();
  }
  (void)collision_memory_bytes(world);
  return 0;
}
