/*
 * Checks how a component's relative location, rotation and scale become a Transform, and how
 * transforms combine along attachment and construction parents. Most cases turn component specs
 * into package bytes, parse them back and resolve a component by its one-based export number.
 * Composition and rotation are compared with the equivalent glm matrices as an independent
 * reference.
 */
#include "archive/component_transform.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "archive/properties.hpp"
#include "fixtures/package_writer.hpp"
#include "fixtures/scene_writer.hpp"

namespace tavorin::archive {
namespace {

using fixtures::ComponentTransformSpec;
using fixtures::ExportEntry;
using fixtures::PackageWriter;

std::optional<Package> parse_component_files(const fixtures::WrittenPackage& files) {
  return parse_package_summary(files.header, files.exports, files.bulk);
}

using Vec3 = std::array<float, 3>;

void expect_near(const Vec3& actual, const Vec3& expected, float tolerance = 1e-5f) {
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

void expect_transform_near(const Transform& actual, const Transform& expected, float tolerance = 1e-5f) {
  expect_near(actual.axis(0), expected.axis(0), tolerance);
  expect_near(actual.axis(1), expected.axis(1), tolerance);
  expect_near(actual.axis(2), expected.axis(2), tolerance);
  expect_near(actual.translation(), expected.translation(), tolerance);
}

// glm indexes columns first, so each axis becomes a column and the translation the fourth. The
// bottom row keeps 0, 0, 0, 1 from the identity, so w stays 1 through products.
glm::mat4 to_glm(const Transform& t) {
  glm::mat4 m(1.0f);
  for (int i = 0; i < 3; ++i) {
    m[0][i] = t.axis(0)[size_t(i)];
    m[1][i] = t.axis(1)[size_t(i)];
    m[2][i] = t.axis(2)[size_t(i)];
    m[3][i] = t.translation()[size_t(i)];
  }
  return m;
}

Vec3 glm_apply(const glm::mat4& m, const Vec3& p) {
  glm::vec4 out = m * glm::vec4(p[0], p[1], p[2], 1.0f);
  return {out.x, out.y, out.z};
}

// Throws because gtest's ASSERT macros need a function returning void. Specs become exports in
// order, so specs[i] is resolved as index i + 1.
Package components(std::span<const ComponentTransformSpec> specs) {
  auto package = parse_component_files(fixtures::component_package(specs).write());
  if (!package) throw std::runtime_error("fixture package does not parse");
  return std::move(*package);
}

TEST(Transforms, ThenAppliesTheFirstAndThenTheSecond) {
  std::mt19937 random(1234);
  std::uniform_real_distribution<float> number(-3, 3);
  auto any = [&] {
    Transform t;
    for (float& f : t) f = number(random);
    return t;
  };
  EXPECT_EQ(identity_transform, Transform{});
  for (int i = 0; i < 40; ++i) {
    Transform a = any(), b = any();
    Vec3 p{number(random), number(random), number(random)};
    SCOPED_TRACE(i);
    // Column vectors meet the rightmost matrix first, so a then b is b * a. The tolerance is wider
    // because numbers grow: inputs up to 3 reach 3 * 9 + 3 = 30 after a and 3 * 90 + 3 = 273 after
    // b.
    expect_near(transform_point(transform_then(a, b), p), glm_apply(to_glm(b) * to_glm(a), p), 1e-3f);
    expect_near(transform_point(a, p), glm_apply(to_glm(a), p), 1e-4f);
    expect_transform_near(transform_then(a, identity_transform), a);
    expect_transform_near(transform_then(identity_transform, a), a);
  }
}

TEST(Transforms, RelativeLocationRotationAndScale) {
  struct Case {
    const char* what;
    ComponentTransformSpec spec;
    Transform expected;
  };
  // Rotation triples hold pitch, yaw, roll. In the last case scale acts before rotation: the Y
  // axis is stretched to 2, then yaw turns it to -X, giving {-2, 0, 0}. The location is neither
  // scaled nor turned.
  const Case cases[] = {
      {"nothing relative", {}, identity_transform},
      {"scale alone", {.scale = Vec3{2, 2, 2}}, make_transform({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0})},
      {"yaw 90", {.rotation = Vec3{0, 90, 0}}, make_transform({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0})},
      {"pitch 90", {.rotation = Vec3{90, 0, 0}}, make_transform({0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 0})},
      {"roll 90", {.rotation = Vec3{0, 0, 90}}, make_transform({1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0, 0, 0})},
      {"all three",
       {.location = Vec3{10, -20, 30}, .rotation = Vec3{0, 90, 0}, .scale = Vec3{1, 2, 3}},
       make_transform({0, 1, 0}, {-2, 0, 0}, {0, 0, 3}, {10, -20, 30})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ComponentTransformSpec specs[] = {c.spec};
    auto [transform, properties] = resolve_attach_transform(components(specs), 1, 0);
    expect_transform_near(transform, c.expected);
    EXPECT_TRUE(properties);
  }
}

TEST(Transforms, RotationAgreesWithTurningAboutEachAxis) {
  // Roll about X, then pitch about Y (positive pitch looks up), then yaw about Z.
  std::mt19937 random(77);
  std::uniform_real_distribution<float> angle(-180, 180);
  std::vector<ComponentTransformSpec> specs;
  for (int i = 0; i < 20; ++i) specs.push_back({.rotation = Vec3{angle(random), angle(random), angle(random)}});
  auto package = components(specs);
  for (int i = 0; i < 20; ++i) {
    const Vec3& r = *specs[size_t(i)].rotation;
    // glm's positive angles are right-handed, while positive pitch and roll here turn the other
    // way, hence the two minus signs: pitch 90 must send X to +Z, which takes -90 about Y.
    glm::mat4 m = glm::rotate(glm::mat4(1.0f), glm::radians(r[1]), glm::vec3(0, 0, 1)) *
                  glm::rotate(glm::mat4(1.0f), glm::radians(-r[0]), glm::vec3(0, 1, 0)) *
                  glm::rotate(glm::mat4(1.0f), glm::radians(-r[2]), glm::vec3(1, 0, 0));
    auto transform = resolve_attach_transform(package, i + 1, 0).first;
    SCOPED_TRACE(i);
    for (const Vec3& p : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}, Vec3{0.5f, -2, 3}}) {
      expect_near(transform_point(transform, p), glm_apply(m, p), 1e-4f);
    }
  }
}

TEST(Transforms, ValuesOfOtherKindsAndOtherIndicesFallBack) {
  PackageWriter writer;
  int32_t type = fixtures::add_engine_class(writer, "SceneComponent");
  auto odd = writer.properties();
  // Known property names holding kinds of value that don't fit them. They are still decoded and
  // counted below, but the component stays at identity.
  odd.integer("RelativeLocation", 5)
      .vector4("RelativeRotation", "Quat", {0, 0, 1, 0})
      .real("RelativeScale3D", 3)
      .integer("AttachParent", 2)
      .end();
  ExportEntry first;
  first.class_index = type;
  first.object_name = "Odd";
  first.data = odd.bytes();
  writer.add_export(first);
  ExportEntry broken;
  broken.class_index = type;
  broken.object_name = "Broken";
  // Three bytes cannot hold even one property name, so no properties can be read from this export.
  broken.data = {1, 2, 3};
  writer.add_export(broken);
  auto package = parse_component_files(writer.write());
  ASSERT_TRUE(package);

  auto [transform, properties] = resolve_attach_transform(*package, 1, 0);
  EXPECT_EQ(transform, identity_transform);
  ASSERT_TRUE(properties);
  EXPECT_EQ(properties->size(), 4u);
  // 2 is the broken export, 3 lies just past the last one, 0 and the negatives name no export, and
  // the extremes could overflow careless index arithmetic.
  for (int32_t index : {2, 3, 0, -1, INT32_MIN, INT32_MAX}) {
    auto [t, p] = resolve_attach_transform(*package, index, 0);
    EXPECT_EQ(t, identity_transform) << index;
    EXPECT_FALSE(p) << index;
  }
}

TEST(Transforms, AttachmentChainsStopAfterEightParents) {
  // Component i sits at 2^i along X inside component i+1, so the sum of the
  // translations tells exactly which links were followed.
  std::vector<ComponentTransformSpec> chain;
  for (int i = 0; i < 10; ++i) {
    // Component i + 1 names i + 2 as its parent, and the tenth gets 0 for none. Powers of two add
    // exactly in float, so the sums can be compared with EXPECT_EQ.
    chain.push_back({.location = Vec3{float(1 << i), 0, 0}, .attach_parent = i + 1 < 10 ? i + 2 : 0});
  }
  auto package = components(chain);
  EXPECT_EQ(resolve_attach_transform(package, 1, 0).first.translation(), (Vec3{511, 0, 0}));  // nine links, eight parents
  EXPECT_EQ(resolve_attach_transform(package, 2, 0).first.translation(), (Vec3{1022, 0, 0}));
  EXPECT_EQ(resolve_attach_transform(package, 3, 0).first.translation(), (Vec3{1020, 0, 0}));  // reaches the top
  // The last argument counts parents already followed. At 8 the component's own offset still
  // counts but its parent is not visited; at 7 one parent is, giving 1 + 2 = 3.
  EXPECT_EQ(resolve_attach_transform(package, 1, 8).first.translation(), (Vec3{1, 0, 0}));
  EXPECT_EQ(resolve_attach_transform(package, 1, 7).first.translation(), (Vec3{3, 0, 0}));

  // A parent turned by yaw 90 carries its child's offset round with it.
  const ComponentTransformSpec turned[] = {{.location = Vec3{1, 0, 0}, .attach_parent = 2},
                                           {.location = Vec3{0, 0, 5}, .rotation = Vec3{0, 90, 0}}};
  // Yaw 90 turns the child's (1, 0, 0) into (0, 1, 0), then the parent's (0, 0, 5) is added.
  expect_near(resolve_attach_transform(components(turned), 1, 0).first.translation(), {0, 1, 5});

  // A component attached to itself ends at the same limit.
  const ComponentTransformSpec self[] = {{.location = Vec3{1, 0, 0}, .attach_parent = 1}};
  EXPECT_EQ(resolve_attach_transform(components(self), 1, 0).first.translation(), (Vec3{9, 0, 0}));
}

TEST(Transforms, ConstructionParentsApplyOnlyWithoutAnAttachment) {
  const ComponentTransformSpec specs[] = {
      {.location = Vec3{1, 0, 0}, .attach_parent = 2},  // 1: attached to 2
      {.location = Vec3{10, 0, 0}},                       // 2
      {.location = Vec3{100, 0, 0}},                      // 3: construction parent of 1 and 4
      {.location = Vec3{1000, 0, 0}},                     // 4: construction child of 3
  };
  auto package = components(specs);
  const ConstructionParents parents{{1, 3}, {4, 3}, {3, 2}};
  // The attachment to 2 wins over the entry {1, 3}, giving 1 + 10. Component 4 has no attachment
  // and climbs 3, then 2: 1000 + 100 + 10.
  EXPECT_EQ(component_world_transform(package, 1, parents, 0).translation(), (Vec3{11, 0, 0}));
  EXPECT_EQ(component_world_transform(package, 4, parents, 0).translation(), (Vec3{1110, 0, 0}));
  EXPECT_EQ(component_world_transform(package, 4, {}, 0).translation(), (Vec3{1000, 0, 0}));
  // At this limit the result is identity, unlike the attachment limit, where the component's own
  // offset is kept.
  EXPECT_EQ(component_world_transform(package, 4, parents, 16), identity_transform);
  EXPECT_EQ(component_world_transform(package, 9, parents, 0), identity_transform);

  // A cycle in the map ends after sixteen steps: 1000 + 100 + 1000 + ... (16 terms).
  const ConstructionParents cycle{{3, 4}, {4, 3}};
  EXPECT_EQ(component_world_transform(package, 4, cycle, 0).translation(), (Vec3{8 * 1000 + 8 * 100, 0, 0}));
}

}  // namespace
}  // namespace tavorin::archive
