// Writes the building fuzz target's seed corpus: a small fort placed, edited, damaged,
// targeted, picked and drawn, and the same with positions from far out.
#include <limits>

#include "collision_input.hpp"
#include "seed_writer.hpp"

namespace {

using tavorin::world::fuzzing::Writer;

// The record is 17 bytes: op 0, three 32-bit coordinates, four single bytes. Negative coordinates
// go out as two's complement, so the lowest int32_t becomes 0x80000000.
void place(Writer& w, int32_t x, int32_t y, int32_t level, uint8_t edge, uint8_t kind, uint8_t material, uint8_t turn) {
  w.byte(0);
  w.u32(uint32_t(x));
  w.u32(uint32_t(y));
  w.u32(uint32_t(level));
  for (uint8_t b : {edge, kind, material, turn}) w.byte(b);
}

// Writes only the start of a record. Ops 1, 2 and 3 need their value appended next, a u16 for op 1
// and an f32 for 2 and 3; without it the records that follow would be read out of step.
void id_op(Writer& w, uint8_t op, uint32_t id) {
  w.byte(op);
  w.u32(id);
}

void target(Writer& w, float x, float y, float z, float yaw, float pitch, float ground, uint8_t kind) {
  w.byte(4);
  for (float f : {x, y, z, yaw, pitch, ground}) w.f32(f);
  w.byte(kind);
  w.byte(1);
}

void pick(Writer& w, uint32_t id, float x, float y, float z, float dx, float dy, float dz) {
  id_op(w, 5, id);
  for (float f : {x, y, z, dx, dy, dz}) w.f32(f);
}

void draw(Writer& w, uint32_t highlight, uint16_t pending, uint8_t resident, uint8_t preview) {
  id_op(w, 6, highlight);
  w.u16(pending);
  w.byte(resident);
  w.byte(preview);
}

// Four pieces of a cell, one with a window and one roof with two faces out.
Writer fort() {
  Writer w;
  place(w, 0, 0, 0, 0, 0, 0, 0);
  place(w, 0, 0, 0, 1, 0, 2, 1);
  place(w, 0, 0, 0, 0, 1, 1, 2);
  place(w, 0, 0, 0, 0, 2, 2, 3);
  place(w, 0, 0, 1, 0, 3, 0, 0);
  // The ids line up with the placing order, so another place call above would move what the edits
  // hit: 2 is the second piece, 5 the one of kind 3, whose 0x5 has bits 0 and 2 set for its two
  // faces.
  id_op(w, 1, 2);
  w.u16(16);
  id_op(w, 1, 5);
  w.u16(0x5);
  id_op(w, 3, 3);
  w.f32(100);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  tavorin::world::fuzzing::SeedFolder seeds(argv[1]);
  Writer built = fort();
  target(built, 100, 100, 50, 0, 0, -100, 0);
  target(built, 100, 100, 374, 90, 25, 0, 1);
  pick(built, 1, 212, 256, 192, 1, 0, 0);
  pick(built, 5, 212, 356, 500, 0, 0, -1);
  draw(built, 0, 0, 3, 2);
  draw(built, 2, 0x11, 1, 9);
  draw(built, 4, 0x1ff, 0, 0);
  id_op(built, 2, 1);
  built.f32(150);
  id_op(built, 2, 4);
  // The largest finite float; infinity and NaN are left to the second seed.
  built.f32(std::numeric_limits<float>::max());
  draw(built, 0, 0, 0, 9);
  seeds.write("fort", built.bytes);

  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Writer far = fort();
  // Both ends of the int32_t range, where a step of one outward, such as x + 1, no longer fits.
  place(far, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
        std::numeric_limits<int32_t>::max(), 0, 1, 0, 0);
  target(far, -1e38f, 0, 0, 180, 0, 0, 0);
  target(far, 1e38f, 1e38f, 1e38f, 0, 0, inf, 3);
  target(far, nan, 0, 0, nan, nan, nan, 1);
  pick(far, 6, inf, 0, 0, 1, 0, 0);
  pick(far, 1, 212, 256, 192, nan, 0, 0);
  id_op(far, 3, 1);
  far.f32(nan);
  id_op(far, 2, 2);
  far.f32(nan);
  draw(far, 6, 0xffff, 3, 3);
  seeds.write("far-out", far.bytes);
  return seeds.exit_code();
}
