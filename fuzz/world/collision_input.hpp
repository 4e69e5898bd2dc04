#pragma once
// Shared by the collision fuzz targets and their seed writers: a bounded reader of the
// input bytes, and the layouts both sides agree on.
//
// fuzz_collider input: u16 float count, u16 index count, then that many f32 (x, y, z
// per vertex) and u32 indices (as far as the bytes go), then segments of six f32
// (start, end) to the end.
//
// fuzz_collision_world input: a stream of operations, each one code byte and its
// arguments (see the target); transforms and points come either from small integers
// (so that most placements are valid) or, in raw form, from f32 bit patterns.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "common/transform.hpp"

namespace tavorin::world::fuzzing {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  size_t left() const { return size_ - at_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return uint16_t(byte() | byte() << 8); }
  uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
  int16_t i16() { return int16_t(u16()); }
  float f32() {
    uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class Writer {
 public:
  void byte(uint8_t b) { bytes.push_back(b); }
  void u16(uint16_t v) {
    byte(uint8_t(v));
    byte(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    u16(uint16_t(v));
    u16(uint16_t(v >> 16));
  }
  void i16(int16_t v) { u16(uint16_t(v)); }
  void f32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    u32(bits);
  }
  std::vector<uint8_t> bytes;
};

// Operation codes of fuzz_collision_world.
enum Operation : uint8_t {
  op_add_shape,       // id byte, mesh byte, count byte (0..3), that many transforms
  op_insert,          // id byte, transform, owner byte
  op_remove,          // slot u16
  op_remove_shape,    // id byte
  op_register_path,   // id byte, path byte
  op_set_resource,    // id byte, kind byte (3 and up: none)
  op_set_attributes,  // id byte, transform, health i16, tag byte, kind byte, damageable byte
  op_cast,            // point, point, amount byte (damage to a hit prop)
  op_server_damage,   // path byte, transform, damage i16
  op_reset,           // nothing
  op_mark_loot,       // nothing
  op_probe,           // point, rise i16
  op_count
};

// A transform: one form byte, then for form 0 (placed) a yaw byte, three scale bytes,
// a shear byte and an i16 translation; for form 1 (raw) twelve f32.
inline tavorin::Transform read_transform(Reader& r) {
  tavorin::Transform m;
  if (r.byte() & 1) {
    for (float& f : m) f = r.f32();
    return m;
  }
  const float yaw = float(r.byte()) * (6.2831853f / 256);
  const float sx = (float(r.byte()) - 128) / 32, sy = (float(r.byte()) - 128) / 32;
  const float sz = (float(r.byte()) - 128) / 32;
  const float shear = (float(r.byte()) - 128) / 128;
  const float c = std::cos(yaw), s = std::sin(yaw);
  m = {c * sx + shear * -s * sy,
       s * sx + shear * c * sy,
       0,
       -s * sy,
       c * sy,
       0,
       0,
       0,
       sz,
       float(r.i16()) * 16,
       float(r.i16()) * 16,
       float(r.i16()) * 4};
  return m;
}

inline void write_placed_transform(Writer& w, uint8_t yaw, uint8_t sx, uint8_t sy, uint8_t sz,
                                   uint8_t shear, int16_t x, int16_t y, int16_t z) {
  w.byte(0);
  for (uint8_t b : {yaw, sx, sy, sz, shear}) w.byte(b);
  for (int16_t v : {x, y, z}) w.i16(v);
}

// A point: one form byte, then three i16 (x and y times 16, z times 4) or three f32.
inline std::array<float, 3> read_point(Reader& r) {
  if (r.byte() & 1) return {r.f32(), r.f32(), r.f32()};
  return {float(r.i16()) * 16, float(r.i16()) * 16, float(r.i16()) * 4};
}

inline void write_point(Writer& w, int16_t x, int16_t y, int16_t z) {
  w.byte(0);
  for (int16_t v : {x, y, z}) w.i16(v);
}

}  // namespace tavorin::world::fuzzing
