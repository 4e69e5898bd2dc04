#pragma once
// The same collision instances in Embree 3, as a second reference for segment casts
// and as the benchmarks' anchor: one triangle scene per mesh id holding the collider's
// own triangles, and one Embree instance per collision instance with its placement.

#include <embree3/rtcore.h>

#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "world/collide.hpp"

namespace tavorin::world::reference {

class EmbreeDevice {
 public:
  EmbreeDevice() : device_(rtcNewDevice("threads=1")) {
    if (!device_) throw std::runtime_error("Embree would not start");
  }
  ~EmbreeDevice() { rtcReleaseDevice(device_); }
  EmbreeDevice(const EmbreeDevice&) = delete;
  EmbreeDevice& operator=(const EmbreeDevice&) = delete;
  RTCDevice get() const { return device_; }

 private:
  RTCDevice device_;
};

// A committed scene of one collider's triangles.
inline RTCScene embree_mesh_scene(RTCDevice device, const MeshCollider& collider) {
  RTCScene scene = rtcNewScene(device);
  RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0,
                                                               RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                                               collider.vertices.size()));
  for (size_t i = 0; i < collider.vertices.size(); ++i) {
    const Vec3& v = collider.vertices[i];
    // Unused vertices that are not finite would only upset the bounds.
    bool finite = std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
    vertices[3 * i] = finite ? v[0] : 0;
    vertices[3 * i + 1] = finite ? v[1] : 0;
    vertices[3 * i + 2] = finite ? v[2] : 0;
  }
  auto* indices = static_cast<unsigned*>(
      rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                              3 * sizeof(unsigned), collider.triangles.size()));
  for (size_t i = 0; i < collider.triangles.size(); ++i) {
    for (int k = 0; k < 3; ++k) indices[3 * i + size_t(k)] = collider.triangles[i][size_t(k)];
  }
  rtcCommitGeometry(geometry);
  rtcAttachGeometry(scene, geometry);
  rtcReleaseGeometry(geometry);
  rtcCommitScene(scene);
  return scene;
}

// An Embree instance of a mesh scene under a 3x4 transform, whose column-major layout
// is the collision world's own.
inline RTCGeometry embree_instance(RTCDevice device, RTCScene mesh, const Transform& transform) {
  RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
  rtcSetGeometryInstancedScene(geometry, mesh);
  rtcSetGeometryTransform(geometry, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, transform.data());
  rtcCommitGeometry(geometry);
  return geometry;
}

// The fraction 0..1 along start -> end of the nearest hit.
inline std::optional<float> embree_cast(RTCScene scene, Vec3 start, Vec3 end) {
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit ray{};
  ray.ray.org_x = start[0];
  ray.ray.org_y = start[1];
  ray.ray.org_z = start[2];
  ray.ray.dir_x = end[0] - start[0];
  ray.ray.dir_y = end[1] - start[1];
  ray.ray.dir_z = end[2] - start[2];
  ray.ray.tnear = 0;
  ray.ray.tfar = 1;
  ray.ray.mask = 0xFFFFFFFFu;
  ray.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  ray.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(scene, &context, &ray);
  if (ray.hit.geomID == RTC_INVALID_GEOMETRY_ID) return std::nullopt;
  return ray.ray.tfar;
}

// Every live, solid instance of a collision world in one Embree scene.
class EmbreeWorld {
 public:
  EmbreeWorld(const EmbreeDevice& device, const CollisionWorld& world) : device_(device.get()) {
    top_ = rtcNewScene(device_);
    for (const auto& [id, shape] : world.shapes) meshes_[id] = embree_mesh_scene(device_, *shape);
    for (const ColliderInstance& inst : world.instances) {
      if (inst.state == instance_empty) continue;
      if (inst.state == instance_prop && prop_is_passable(world, inst.key)) continue;
      RTCGeometry geometry = embree_instance(device_, meshes_.at(inst.mesh_id), inst.key.transform);
      rtcAttachGeometry(top_, geometry);
      rtcReleaseGeometry(geometry);
    }
    rtcCommitScene(top_);
  }
  ~EmbreeWorld() {
    rtcReleaseScene(top_);
    for (auto& [id, scene] : meshes_) rtcReleaseScene(scene);
  }
  EmbreeWorld(const EmbreeWorld&) = delete;
  EmbreeWorld& operator=(const EmbreeWorld&) = delete;

  std::optional<float> cast(Vec3 start, Vec3 end) const {
    return embree_cast(top_, start, end);
  }
  RTCScene scene() const { return top_; }
  RTCScene mesh(int32_t id) const { return meshes_.at(id); }

 private:
  RTCDevice device_;
  RTCScene top_;
  std::unordered_map<int32_t, RTCScene> meshes_;
};

}  // namespace tavorin::world::reference
