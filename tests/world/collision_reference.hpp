#pragma once
// Reference answers for collision queries, shared by the tests, the benchmark and the
// fuzz targets: a brute-force segment cast in double precision over every live
// instance and every triangle, which also tells the grazing cases (a segment that
// passes within rounding of an edge or ends on a surface, where f32 answers may
// rightly differ) from the clear ones; and a check of the world's bookkeeping.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "fixtures/island_props.hpp"
#include "world/collide.hpp"

namespace tavorin::world::reference {

struct ReferenceHit {
  bool hit = false;
  double t = 0;
  bool grazing = false;  // a clear answer could not be told: any answer near it is right
  int64_t slot = -1;
  // How far an f32 answer may lie from t: 1e-4, or more for a short segment far from
  // the origin, where a few units in the last place of its coordinates are a larger
  // share of its length, and for a surface met at a shallow angle.
  double tolerance = 1e-4;
};

// Casts against every live, solid instance with its placement taken from its prop key
// (the forward transform), in double. A hit counts as clear when it lies at least
// `edge` (barycentric) inside its triangle and `reach` units inside the segment; the
// answer is grazing when the clear and the tolerant tests disagree.
class BruteForce {
 public:
  explicit BruteForce(const CollisionWorld& world) : world_(world) {}

  ReferenceHit cast(Vec3 s, Vec3 e, double edge = 2e-3) {
    ReferenceHit out;
    if (!std::isfinite(s[0]) || !std::isfinite(s[1]) || !std::isfinite(s[2]) || !std::isfinite(e[0]) ||
        !std::isfinite(e[1]) || !std::isfinite(e[2])) {
      return out;
    }
    const double d[3] = {double(e[0]) - s[0], double(e[1]) - s[1], double(e[2]) - s[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double magnitude = std::max({std::fabs(s[0]), std::fabs(s[1]), std::fabs(s[2]),
                                       std::fabs(e[0]), std::fabs(e[1]), std::fabs(e[2]), 1.0f});
    // What f32 placement can blur: a few units in the last place of the coordinates.
    const double blur = 4e-7 * magnitude + 1e-4;
    const double t_edge = length > 0 ? blur / length : 1;
    double strict_cosine = 1;
    double strict_t = 2, loose_t = 2;
    bool loose_any = false;
    int64_t strict_slot = -1;
    for (uint32_t slot = 0; slot < world_.instances.size(); ++slot) {
      const ColliderInstance& inst = world_.instances[slot];
      if (inst.state == instance_empty) continue;
      if (inst.state == instance_prop && prop_is_passable(world_, inst.key)) continue;
      auto shape = world_.shapes.find(inst.mesh_id);
      if (shape == world_.shapes.end()) continue;
      const Transform& m = inst.key.transform;
      if (!near(slot, inst, *shape->second, s, d, blur)) continue;
      const MeshCollider& c = *shape->second;
      for (const auto& tri : c.triangles) {
        double k[3], l[3], n[3];
        place(m, c.vertices[tri[0]], k);
        place(m, c.vertices[tri[1]], l);
        place(m, c.vertices[tri[2]], n);
        double e1[3] = {l[0] - k[0], l[1] - k[1], l[2] - k[2]};
        double e2[3] = {n[0] - k[0], n[1] - k[1], n[2] - k[2]};
        double p[3], q[3], w[3] = {s[0] - k[0], s[1] - k[1], s[2] - k[2]};
        cross(d, e2, p);
        const double det = dot(e1, p);
        const double scale = length * norm(e1) * norm(e2);
        if (!(std::fabs(det) > 1e-9 * scale)) continue;  // in the triangle's plane
        const double inv = 1 / det;
        const double u = dot(w, p) * inv;
        cross(w, e1, q);
        const double v = dot(d, q) * inv;
        const double t = dot(e2, q) * inv;
        // The edge tolerance in barycentric terms grows as the triangle shrinks; along
        // the segment it grows as the segment meets the surface more obliquely
        // (det = -d . (e1 x e2) gives the cosine to the normal).
        const double bary = edge + blur / std::max(1e-9, std::min(norm(e1), norm(e2)));
        double normal[3];
        cross(e1, e2, normal);
        const double cosine = std::fabs(det) / std::max(1e-300, length * norm(normal));
        const double along = t_edge / std::max(cosine, 1e-3);
        if (u >= -bary && v >= -bary && u + v <= 1 + bary && t >= -along && t <= 1 + along) {
          loose_any = true;
          loose_t = std::min(loose_t, t);
          if (u >= bary && v >= bary && u + v <= 1 - bary && t >= along && t <= 1 - along &&
              t < strict_t) {
            strict_t = t;
            strict_slot = slot;
            strict_cosine = cosine;
          }
        }
      }
    }
    out.hit = strict_t <= 1;
    // A segment that meets its surface at a shallow angle moves its hit along itself
    // by the blur over the angle's sine.
    out.tolerance = 1e-4 + (length > 0 ? 2 * blur / (length * std::max(strict_cosine, 1e-3)) : 0);
    out.t = strict_t;
    out.slot = strict_slot;
    out.grazing =
        out.hit != loose_any || (out.hit && std::fabs(strict_t - loose_t) > out.tolerance);
    return out;
  }

 private:
  static void place(const Transform& m, Vec3 p, double* out) {
    for (int i = 0; i < 3; ++i) {
      out[i] = double(p[0]) * m[size_t(i)] + double(p[1]) * m[size_t(3 + i)] +
               double(p[2]) * m[size_t(6 + i)] + m[size_t(9 + i)];
    }
  }
  static void cross(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
  }
  static double dot(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  }
  static double norm(const double* a) { return std::sqrt(dot(a, a)); }

  // The placed mesh's exact box (every vertex through the transform, in double), kept
  // per slot while the slot's shape and placement stay; whatever the world computed.
  struct PlacedBox {
    const MeshCollider* shape = nullptr;
    Transform m{};
    double lo[3], hi[3];
  };

  const PlacedBox& placed_box(uint32_t slot, const ColliderInstance& inst, const MeshCollider& c) {
    if (boxes_.size() <= slot) boxes_.resize(slot + 1);
    PlacedBox& box = boxes_[slot];
    if (box.shape == &c && same_bits(box.m, inst.key.transform)) return box;
    box.shape = &c;
    box.m = inst.key.transform;
    for (int axis = 0; axis < 3; ++axis) {
      box.lo[axis] = std::numeric_limits<double>::infinity();
      box.hi[axis] = -std::numeric_limits<double>::infinity();
    }
    for (const auto& tri : c.triangles) {
      for (uint32_t v : tri) {
        double w[3];
        place(box.m, c.vertices[v], w);
        for (int axis = 0; axis < 3; ++axis) {
          box.lo[axis] = std::min(box.lo[axis], w[axis]);
          box.hi[axis] = std::max(box.hi[axis], w[axis]);
        }
      }
    }
    return box;
  }

  bool near(uint32_t slot, const ColliderInstance& inst, const MeshCollider& c, Vec3 s,
            const double* d, double blur) {
    const PlacedBox& box = placed_box(slot, inst, c);
    const double o[3] = {s[0], s[1], s[2]};
    double t0 = 0, t1 = 1;
    for (int axis = 0; axis < 3; ++axis) {
      const double lo = box.lo[axis] - blur - 1, hi = box.hi[axis] + blur + 1;
      if (d[axis] == 0) {
        if (o[axis] < lo || o[axis] > hi) return false;
        continue;
      }
      double ta = (lo - o[axis]) / d[axis], tb = (hi - o[axis]) / d[axis];
      if (ta > tb) std::swap(ta, tb);
      t0 = std::max(t0, ta);
      t1 = std::min(t1, tb);
      if (t0 > t1) return false;
    }
    return true;
  }

  const CollisionWorld& world_;
  std::vector<PlacedBox> boxes_;
};

// Whether a cast's answer agrees with the reference: the same hit or miss and t within
// the reference's tolerance, unless the reference found the case grazing.
inline bool agrees(const ReferenceHit& ref, std::optional<float> t) {
  if (ref.grazing) return true;
  if (ref.hit != t.has_value()) return false;
  return !ref.hit || std::fabs(ref.t - double(*t)) <= ref.tolerance;
}

inline bool large_range(const ColliderInstance& inst) {
  const int64_t nx = int64_t(inst.cell_range[2]) - inst.cell_range[0] + 1;
  const int64_t ny = int64_t(inst.cell_range[3]) - inst.cell_range[1] + 1;
  return nx > 4096 || ny > 4096 || nx * ny > 4096;
}

// Every fault of the world's bookkeeping; empty when it is sound.
inline std::vector<std::string> check_world(const CollisionWorld& w) {
  std::vector<std::string> faults;
  auto fault = [&](std::string text) {
    if (faults.size() < 20) faults.push_back(std::move(text));
  };
  const size_t n = w.instances.size();
  if (w.query.stamps.size() != n) fault("the stamp list is not as long as the instance list");
  std::set<uint32_t> free(w.free_slots.begin(), w.free_slots.end());
  if (free.size() != w.free_slots.size()) fault("a slot is on the free stack twice");
  size_t empty = 0;
  for (uint32_t slot = 0; slot < n; ++slot) {
    const auto& inst = w.instances[slot];
    const std::string name = "slot " + std::to_string(slot);
    if (inst.state == instance_empty) {
      ++empty;
      if (!free.count(slot)) fault(name + " is empty but not on the free stack");
      continue;
    }
    if (free.count(slot)) fault(name + " is live and on the free stack");
    if (inst.state != (inst.owner == 0 ? instance_prop : instance_owned))
      fault(name + " has a state that does not match its owner");
    if (!w.shapes.count(inst.mesh_id)) fault(name + " has no shape");
    auto list = w.mesh_instances.find(inst.mesh_id);
    if (list == w.mesh_instances.end() ||
        std::count(list->second.begin(), list->second.end(), slot) != 1) {
      fault(name + " is not once in its mesh's list");
    }
    const bool large = large_range(inst);
    if (large != (w.large_instances.count(slot) == 1))
      fault(name + " is large but not in the large set, or the reverse");
    if (!large) {
      for (int64_t y = inst.cell_range[1]; y <= inst.cell_range[3]; ++y) {
        for (int64_t x = inst.cell_range[0]; x <= inst.cell_range[2]; ++x) {
          auto cell = w.cells.find(CellKey{int32_t(x), int32_t(y)});
          const auto slots = cell ? cell->slots() : std::vector<uint32_t>{};
          if (std::count(slots.begin(), slots.end(), slot) != 1) {
            fault(name + " is not once in cell " + std::to_string(x) + "," + std::to_string(y));
          }
        }
      }
    }
  }
  if (empty != w.free_slots.size()) fault("the free stack does not list exactly the empty slots");
  for (uint32_t slot : w.free_slots) {
    if (slot >= n) fault("the free stack holds a slot past the list");
  }
  if (w.boxes.size() != n) fault("the box list is not as long as the instance list");
  for (const auto& [key, list] : w.cells) {
    if (list.empty()) fault("an empty cell list is kept");
    if (list.blocks.size() != (list.size() + 3) / 4)
      fault("a cell's blocks do not match its count");
    for (size_t i = 0; i < list.size(); ++i) {
      const uint32_t slot = list.slot(i);
      if (slot >= n || w.instances[slot].state == instance_empty) {
        fault("a cell lists a slot that is not live");
        continue;
      }
      const InstanceBox box = i / 4 < list.blocks.size() ? list.box(i) : InstanceBox{};
      if (std::memcmp(box.lo, w.boxes[slot].lo, sizeof box.lo) != 0 ||
          std::memcmp(box.hi, w.boxes[slot].hi, sizeof box.hi) != 0) {
        fault("a cell holds another box than its slot's");
      }
      const auto& r = w.instances[slot].cell_range;
      if (key.x < r[0] || key.x > r[2] || key.y < r[1] || key.y > r[3] ||
          large_range(w.instances[slot])) {
        fault("a cell lists a slot whose range does not hold it");
      }
    }
  }
  for (const auto& [id, slots] : w.mesh_instances) {
    for (uint32_t slot : slots) {
      if (slot >= n || w.instances[slot].state == instance_empty ||
          w.instances[slot].mesh_id != id) {
        fault("a mesh list holds a slot that is not a live instance of the mesh");
      }
    }
  }
  for (uint32_t slot : w.large_instances) {
    if (slot >= n || w.instances[slot].state == instance_empty)
      fault("the large set holds a slot that is not live");
  }
  size_t pending = 0;
  for (const auto& [path, entries] : w.pending_prop_damage) pending += entries.size();
  if (pending != w.pending_transforms) fault("the count of waiting damage is off");
  if (pending > pending_prop_damage_limit) fault("more waiting damage than the limit");
  for (const auto& [id, path] : w.mesh_paths) {
    auto ids = w.path_mesh_ids.find(path);
    if (ids == w.path_mesh_ids.end() || !ids->second.count(id))
      fault("a mesh path is missing from the path index");
  }
  for (const auto& [path, ids] : w.path_mesh_ids) {
    for (int32_t id : ids) {
      auto it = w.mesh_paths.find(id);
      if (it == w.mesh_paths.end() || it->second != path)
        fault("the path index names a mesh with another path");
    }
  }
  return faults;
}

// The fixture island in a collision world, as the streamer fills it: mesh ids are the
// fixture's mesh numbers, each with its path, resource kind and placements.
inline CollisionWorld island_world(const fixtures::IslandProps& props) {
  CollisionWorld world = new_collision_world();
  std::vector<std::vector<Transform>> placements(props.meshes.size());
  for (const auto& p : props.placements) placements[p.mesh].push_back(Transform{p.transform});
  for (size_t id = 0; id < props.meshes.size(); ++id) {
    const auto& mesh = props.meshes[id];
    auto collider = build_mesh_collider(mesh.positions, mesh.indices);
    if (!collider) continue;
    add_mesh_shape(world, int32_t(id), std::move(*collider), placements[id]);
    register_mesh_path(world, int32_t(id), mesh.path);
    set_mesh_resource(world, int32_t(id), mesh.resource);
  }
  return world;
}

}  // namespace tavorin::world::reference
