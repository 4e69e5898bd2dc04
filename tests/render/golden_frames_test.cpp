// Whole frames of the real shading on the native back end, held against PNG images in
// tests/render/golden: the island from the start camera with the golden scene's meshes,
// the same inside the storm, the locker backdrop, and building pieces on the ground.
// The engine clock is pinned and the step fixed, so the waves, clouds and flicker draw
// the same frame on every run.
//
// To make the images again after a deliberate change of the shading, run
//   TAVORIN_REMAKE_GOLDEN=1 build/debug/tests/render/test_render --gtest_filter='GoldenFrames*'
// and look at every image before committing it.
#include <gtest/gtest.h>

#include "render/builtin_meshes.hpp"
#include "render/golden_scene.hpp"
#include "world/building_instances.hpp"

namespace tavorin::render {
namespace {

using GoldenFrames = golden::GoldenSceneTest;

// Three frames each: a later frame must draw what the first drew, with the same
// bindings, the same instances and in about the same time.
TEST_F(GoldenFrames, IslandFromTheStartCamera) { expect_golden("island", 3); }

TEST_F(GoldenFrames, IslandInsideTheStorm) {
  {
    auto r = renderer_.borrow_mut();
    // The safe circle far behind the camera: everything in view is in the storm.
    r->storm = {r->camera.x - 200000.0f, r->camera.y, 1000.0f, 1.0f};
  }
  expect_golden("island-storm", 3);
}

TEST_F(GoldenFrames, LockerBackground) {
  {
    auto r = renderer_.borrow_mut();
    r->lobby_shown = true;
    r->preview_mode = true;
    clear_instances(r->scene.actors);
  }
  expect_golden("locker");
}

// Four edited pieces on the ground, drawn tile by tile with the building meshes the
// renderer enters at match start: a wood wall with its centre tile out (a window), a
// stone floor missing a corner, metal stairs missing the middle of their first row and
// a stone roof missing its far face. No streamed piece mesh is resident, so every tile
// takes the default material in its material's colour.
TEST_F(GoldenFrames, BuildingPiecesFromTheBuiltInMeshes) {
  {
    auto r = renderer_.borrow_mut();
    ASSERT_TRUE(upload_builtin_meshes(*r));
    clear_instances(r->scene.world);
    clear_instances(r->scene.shadow_world);
    // The island's middle, where the ground is high and open.
    const world::HeightMap& map = r->height_map;
    const float middle_x = map.origin_x + map.step * float(map.columns - 1) * 0.5f;
    const float middle_y = map.origin_y + map.step * float(map.rows - 1) * 0.5f;
    const int32_t i = world::grid_cell(middle_x);
    const int32_t j = world::grid_cell(middle_y);
    const float ground = world::sample_height(map, 512.0f * float(i) + 256, 512.0f * float(j) + 256, 0).value();
    const int32_t level = world::grid_level(ground);
    const float elevation = ground - 384.0f * float(level);

    world::PieceMap pieces;
    auto place = [&](world::PieceKey key, world::BuildMaterial material, uint16_t mask, uint8_t turn) {
      const uint32_t id = world::place_piece(pieces, key, material, turn).id;
      ASSERT_NE(id, 0u);
      ASSERT_TRUE(world::set_piece_edit_mask(pieces, id, mask));
      world::find_piece(pieces, key)->elevation = elevation;
    };
    place({i, j, level, 0, world::PieceKind::wall}, world::BuildMaterial::wood, 16, 0);
    place({i, j + 1, level, 0, world::PieceKind::floor}, world::BuildMaterial::stone, 0x8, 0);
    place({i, j - 1, level, 0, world::PieceKind::stairs}, world::BuildMaterial::metal, 0x2, 2);
    place({i, j, level + 1, 0, world::PieceKind::roof}, world::BuildMaterial::stone, 0x4, 1);
    const world::PieceDrawLists lists = world::build_piece_instances(pieces, std::nullopt, std::nullopt, {});
    ASSERT_EQ(lists.solid.instance_count(), 8u + 3 + 8 + 3);
    ASSERT_TRUE(upload_instances(r->scene.actors, r->device, r->queue, "actor instances", lists.solid));

    // From before the wall's cell, above and to the side, the four in view.
    r->camera.x = 512.0f * float(i) - 450;
    r->camera.y = 512.0f * float(j) - 420;
    r->camera.z = ground + 520;
    r->camera.yaw = 35;
    r->camera.pitch = -24;
  }
  expect_golden("building", 3);
}

}  // namespace
}  // namespace tavorin::render
