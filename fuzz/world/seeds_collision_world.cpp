// Writes the collision-world fuzz target's seed corpus: operation streams that stream
// meshes in and out, place pieces, cast, damage, probe and reset.
#include <string>
#include <vector>

#include "collision_input.hpp"
#include "seed_writer.hpp"

using namespace tavorin::world::fuzzing;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  tavorin::world::fuzzing::SeedFolder seeds(argv[1]);
  // Mesh ids are byte % 10 - 3, so byte 3 is id 0; meshes follow the fixture's order.
  auto stream_in = [](Writer& w, uint8_t id, uint8_t mesh, int16_t x, int16_t y) {
    w.byte(op_add_shape);
    w.byte(id);
    w.byte(mesh);
    w.byte(3);
    write_placed_transform(w, 0, 160, 160, 160, 128, x, y, 0);
    write_placed_transform(w, 64, 200, 150, 170, 128, int16_t(x + 40), y, 0);
    write_placed_transform(w, 100, 96, 160, 160, 160, x, int16_t(y + 60), 0);  // mirrored, sheared
    w.byte(op_register_path);
    w.byte(id);
    w.byte(mesh % 6);
    w.byte(op_set_resource);
    w.byte(id);
    w.byte(mesh % 3);
  };
  auto cast = [](Writer& w, int16_t x0, int16_t y0, int16_t z0, int16_t x1, int16_t y1, int16_t z1,
                 uint8_t amount) {
    w.byte(op_cast);
    write_point(w, x0, y0, z0);
    write_point(w, x1, y1, z1);
    w.byte(amount);
  };
  {
    Writer w;
    for (uint8_t m = 0; m < 10; ++m) stream_in(w, uint8_t(3 + m % 7), m, int16_t(m * 70), 0);
    for (int i = 0; i < 8; ++i) cast(w, -100, int16_t(i * 10), 20, 900, int16_t(i * 12), 30, 60);
    w.byte(op_probe);
    write_point(w, 20, 0, 10);
    w.i16(100);
    w.byte(op_remove_shape);
    w.byte(4);
    w.byte(op_remove);
    w.u16(2);
    seeds.write("stream-in-and-out", w.bytes);
  }
  {
    Writer w;
    stream_in(w, 3, 0, 0, 0);
    w.byte(op_mark_loot);
    w.byte(op_set_attributes);
    w.byte(3);
    write_placed_transform(w, 0, 160, 160, 160, 128, 0, 0, 0);
    w.i16(50);
    w.byte(1);
    w.byte(1);
    w.byte(1);
    for (int i = 0; i < 4; ++i) cast(w, -30, 0, 10, 30, 0, 10, 100);
    w.byte(op_server_damage);
    w.byte(5);
    write_placed_transform(w, 0, 160, 160, 160, 128, 10, 10, 0);
    w.i16(500);
    w.byte(op_register_path);
    w.byte(6);
    w.byte(5);
    w.byte(op_reset);
    seeds.write("damage-and-reset", w.bytes);
  }
  {
    Writer w;
    // Pieces of a match (owners 1 and 2) around a fort floor tile, then probes.
    stream_in(w, 0, 6, 0, 0);
    for (int i = 0; i < 6; ++i) {
      w.byte(op_insert);
      w.byte(0);
      write_placed_transform(w, uint8_t(i * 40), 160, 160, 160, 128, int16_t(i * 30), 0,
                             int16_t(50 + i));
      w.byte(uint8_t(1 + i % 2));
    }
    for (int i = 0; i < 4; ++i) {
      w.byte(op_probe);
      write_point(w, int16_t(i * 10), 0, 20);
      w.i16(int16_t(i * 30));
    }
    seeds.write("pieces-and-probes", w.bytes);
  }
  {
    Writer w;
    // The cliff scaled up into the large set, and segments from afar.
    w.byte(op_add_shape);
    w.byte(3);
    w.byte(5);
    w.byte(1);
    write_placed_transform(w, 30, 255, 255, 255, 128, 0, 0, 0);
    w.byte(op_cast);
    w.byte(1);
    for (float f : {-1e30f, 10.0f, 100.0f}) w.f32(f);
    w.byte(1);
    for (float f : {1e30f, 10.0f, 100.0f}) w.f32(f);
    w.byte(10);
    w.byte(op_cast);
    w.byte(1);
    for (float f : {std::nanf(""), 0.0f, 0.0f}) w.f32(f);
    write_point(w, 0, 0, 0);
    w.byte(1);
    seeds.write("large-and-hostile", w.bytes);
  }
  return seeds.exit_code();
}
