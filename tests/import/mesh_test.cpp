/*
 * Tests static mesh import by writing packages from a MeshSpec with the fixture writers, parsing
 * them and comparing what import_static_mesh returns with the spec. The round-trip tests vary
 * layout and shape, while the damage, patch and truncation tests spoil the spec or the export's
 * bytes and expect no mesh at all. The slot tests write the tagged property list by hand ahead of
 * a box's native data, so that material references are checked apart from geometry. The last group
 * calls the low-level readers directly on small byte arrays and values.
 */
#include "import/mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "archive/package.hpp"
#include "fixtures/mesh_writer.hpp"
#include "parse_written.hpp"

namespace tavorin::import {
namespace {

using archive::ByteCursor;
using archive::Package;
using fixtures::MeshSpec;
using Bytes = std::vector<uint8_t>;

using testing::parse_written;

Package mesh_package(const MeshSpec& spec) {
  return parse_written(fixtures::static_mesh_package("Game/SM_Test", spec));
}

// Empty when the importer refuses the mesh, which the tests keep apart from a mesh that reads but
// has empty lists.
std::optional<MeshArrays> import_spec(const MeshSpec& spec) { return import_static_mesh(mesh_package(spec)); }

// The same package with its one export's data replaced.
Package with_export_data(Package package, const Bytes& data) {
  // The package is taken by value, so the caller's copy keeps its own data and can be cut or
  // patched again.
  const auto& entry = package.exports.at(0);
  // serial_offset counts from the start of the header while export_bytes begins after it, so the
  // header size comes off: offset 1200 with a 1000-byte header gives index 200.
  size_t start = size_t(entry.serial_offset - package.total_header_size);
  // Only the bytes before the export are kept, so the new data ends the buffer and a read past the
  // export also runs out of bytes. This relies on the package having a single export, as anything
  // stored after it is dropped.
  Bytes exports(package.export_bytes.begin(), package.export_bytes.begin() + long(start));
  exports.insert(exports.end(), data.begin(), data.end());
  package.exports[0].serial_size = int64_t(data.size());
  package.export_bytes = std::move(exports);
  return package;
}

// Returns a copy, so tests can change the bytes while the package they came from stays whole.
Bytes export_bytes_of(const Package& package) {
  auto data = archive::export_data(package, package.exports.at(0));
  return Bytes(data.begin(), data.end());
}

// What a writer's mesh must come back as, within the precision of its layout.
void expect_round_trip(const MeshSpec& spec, const MeshArrays& mesh, const std::string& label) {
  // Positions are flat x, y, z triples: 72 floats make 24 vertices, which then call for 72 normal
  // floats and 48 uv floats.
  const size_t n = spec.positions.size() / 3;
  EXPECT_EQ(mesh.positions, spec.positions) << label;
  // The sizes are asserted before the loops below use the mesh's counts to index the spec. A
  // failed ASSERT leaves only this helper, and the calling test carries on.
  ASSERT_EQ(mesh.normals.size(), 3 * n) << label;
  ASSERT_EQ(mesh.uvs.size(), 2 * n) << label;
  // Normals are quantised to bytes or shorts; UVs to half floats unless full precision.
  const float normal_step = spec.high_precision_tangents ? 0.5f / 32767 : 0.5f / 127.5f;
  for (size_t i = 0; i < mesh.normals.size(); ++i) {
    // Rounding to the nearest step costs at most half a step, about 0.0039 for bytes and 0.000015
    // for shorts. The extra 1e-6 covers float arithmetic.
    EXPECT_NEAR(mesh.normals[i], spec.normals[i], normal_step + 1e-6f) << label << " normal " << i;
  }
  for (size_t i = 0; i < mesh.uvs.size(); ++i) {
    if (spec.full_precision_uvs) {
      EXPECT_EQ(mesh.uvs[i], spec.uvs[i]) << label << " uv " << i;
    } else {
      // A half float has 11 significant bits, so rounding is off by at most the value over 2048,
      // about 0.00037 for 0.75. The constant takes over near zero, where the spacing of halves
      // stops shrinking.
      EXPECT_NEAR(mesh.uvs[i], spec.uvs[i], std::abs(spec.uvs[i]) / 2048 + 1e-7f) << label << " uv " << i;
    }
  }
  EXPECT_EQ(mesh.colours, spec.colours) << label;
  EXPECT_EQ(mesh.indices, spec.indices) << label;
  ASSERT_EQ(mesh.sections.size(), spec.sections.size()) << label;
  for (size_t i = 0; i < spec.sections.size(); ++i) {
    // The outer parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(mesh.sections[i], (MeshSection{spec.sections[i].material_index, spec.sections[i].first_index,
                                             spec.sections[i].triangle_count}))
        << label;
  }
  std::vector<std::string> names;
  // A slot's name comes back as the object path of its material, in slot order.
  for (const auto& slot : spec.slots) names.push_back(slot.material);
  EXPECT_EQ(mesh.slot_names, names) << label;
  // Only the number of references is held here. Their values are package indices, which depend on
  // the order of the package's imports.
  EXPECT_EQ(mesh.slot_material_refs.size(), spec.slots.size()) << label;
}

// Crosses normal precision, uv precision, one to three uv channels, colours and index width, 48
// meshes in all. However many channels are written, one channel's uvs must come back, since
// expect_round_trip wants two floats a vertex.
TEST(StaticMesh, EveryLayoutReadsBack) {
  int case_number = 0;
  for (bool high : {false, true}) {
    for (bool full : {false, true}) {
      for (uint32_t channels : {1u, 2u, 3u}) {
        for (bool colours : {false, true}) {
          for (bool wide : {false, true}) {
            MeshSpec spec = fixtures::box_mesh(10, 20, 30);
            spec.high_precision_tangents = high;
            spec.full_precision_uvs = full;
            spec.uv_channels = channels;
            spec.wide_indices = wide;
            if (colours) {
              // Gives each vertex its own colour with four different bytes, 0x01020304 and then
              // 0x02040608, so that swapped bytes or shifted vertices would show.
              for (size_t i = 0; i < spec.positions.size() / 3; ++i)
                spec.colours.push_back(0x01020304u * uint32_t(i + 1));
            }
            // The rest of the flags take turns.
            spec.lod_count = 1 + uint32_t(case_number % 3);
            // Case 5, for example, gets three levels of detail, one socket and an object GUID.
            spec.socket_count = uint32_t(case_number % 4);
            spec.object_guid = case_number % 2 == 1;
            ++case_number;
            std::string label = "H" + std::to_string(high) + " F" + std::to_string(full) + " T" +
                                std::to_string(channels) + " colours " + std::to_string(colours) + " u32 " +
                                std::to_string(wide) + " lods " + std::to_string(spec.lod_count);
            auto mesh = import_spec(spec);
            ASSERT_TRUE(mesh) << label;
            expect_round_trip(spec, *mesh, label);
          }
        }
      }
    }
  }
}

TEST(StaticMesh, ShapesReadBack) {
  auto rock = fixtures::rock_mesh(100, 6, 8, 1);
  rock.high_precision_tangents = true;
  auto grid = fixtures::grid_mesh(260, 1000);  // past 65535 vertices: 32-bit indices
  // Guards the test's own premise: if the grid fitted 16-bit indices, no shape here would cover
  // the wide ones.
  ASSERT_TRUE(grid.wide_indices);
  const std::pair<const char*, MeshSpec> shapes[] = {{"box", fixtures::box_mesh(1, 2, 3)},
                                                     {"cylinder", fixtures::cylinder_mesh(5, 10, 12)},
                                                     {"rock", rock},
                                                     {"tree", fixtures::tree_mesh(500)},
                                                     {"grid", grid}};
  for (const auto& [name, spec] : shapes) {
    auto mesh = import_spec(spec);
    ASSERT_TRUE(mesh) << name;
    expect_round_trip(spec, *mesh, name);
  }
  // The tree's two sections take the bark and the leaves.
  auto tree = import_spec(fixtures::tree_mesh(500));
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->sections.size(), 2u);
  // Held against literals and not the spec, so a mistake the spec and the writer share would still
  // show.
  EXPECT_EQ(tree->slot_names, (std::vector<std::string>{"/Game/Trees/Materials/M_Bark.M_Bark",
                                                        "/Game/Trees/Materials/MI_Leaves.MI_Leaves"}));
  EXPECT_EQ(tree->sections[1].material_index, 1u);
  // At three indices a triangle, the two sections must use up the index list exactly.
  EXPECT_EQ(tree->sections[0].triangle_count * 3 + tree->sections[1].triangle_count * 3, tree->indices.size());
}

TEST(StaticMesh, OnlyTheFirstLevelOfDetailIsRead) {
  auto spec = fixtures::cylinder_mesh(5, 10, 6);
  spec.lod_count = 3;
  auto mesh = import_spec(spec);
  ASSERT_TRUE(mesh);
  // The lists must equal the spec's exactly, so geometry from a further level appended to the
  // first would fail here.
  EXPECT_EQ(mesh->positions, spec.positions);
  EXPECT_EQ(mesh->indices, spec.indices);
}

TEST(StaticMesh, EmptyMeshGivesEmptyLists) {
  MeshSpec spec;
  // A channel count of zero is refused as damage, as DamagedMeshesAreAbsent expects, so the
  // otherwise empty mesh still needs one.
  spec.uv_channels = 1;
  auto mesh = import_spec(spec);
  ASSERT_TRUE(mesh);
  EXPECT_TRUE(mesh->positions.empty() && mesh->normals.empty() && mesh->uvs.empty() && mesh->colours.empty() &&
              mesh->indices.empty() && mesh->sections.empty());
}

TEST(StaticMesh, NormalsDecodeAsStored) {
  // Low precision: bytes 0x00, 0xFF, 0x80 at offsets 4 to 6.
  MeshSpec low;
  // One vertex without triangles or sections is enough, because vertex data is read whether or not
  // an index refers to it.
  low.positions = {0, 0, 0};
  // Bytes 0 to 255 spread over -1 to 1 as b / 127.5 - 1. No byte gives exactly zero, and 128, the
  // nearest above it, gives 0.0039216.
  low.normals = {-1, 1, 128 / 127.5f - 1};
  low.uvs = {0, 0};
  auto mesh = import_spec(low);
  ASSERT_TRUE(mesh);
  // Compared without tolerance, because each input is a value that a stored byte can represent.
  EXPECT_EQ(mesh->normals, (std::vector<float>{-1.0f, 1.0f, 128 / 127.5f - 1.0f}));
  EXPECT_NEAR(mesh->normals[2], 0.0039216f, 1e-7f);

  MeshSpec high = low;
  high.high_precision_tangents = true;
  high.normals = {0, 1, -1};  // shorts 0, 32767, -32767
  mesh = import_spec(high);
  ASSERT_TRUE(mesh);
  // Shorts scale by 32767, so zero and both ends come back exactly, which the byte form cannot do
  // for zero.
  EXPECT_EQ(mesh->normals, (std::vector<float>{0.0f, 1.0f, -1.0f}));
}

TEST(StaticMesh, DamagedMeshesAreAbsent) {
  const auto base = fixtures::box_mesh(1, 1, 1);
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain pointer, so a case can work only on the spec
    // it is handed.
    void (*damage)(MeshSpec&);
  };
  // Each case spoils one thing in a good box. The box has 24 vertices, so indices run from 0 to
  // 23: one case stores 24, the first value out of range, and another the largest 32-bit value.
  // The case with too few colours has 23 of them.
  const Case cases[] = {
      {"not cooked", [](MeshSpec& s) { s.cooked = 0; }},
      {"no level of detail", [](MeshSpec& s) { s.lod_count = 0; }},
      {"no texture coordinates", [](MeshSpec& s) { s.uv_channels = 0; }},
      {"colour stride 8",
       [](MeshSpec& s) {
         // Every vertex gets a colour, so the colour count is right and the stride alone is wrong.
         s.colours.assign(s.positions.size() / 3, 0xFF00FF00u);
         s.colour_stride = 8;
       }},
      {"colours for fewer vertices", [](MeshSpec& s) { s.colours.assign(s.positions.size() / 3 - 1, 1u); }},
      {"index equal to the vertex count", [](MeshSpec& s) { s.indices.back() = uint32_t(s.positions.size() / 3); }},
      {"32-bit index beyond",
       [](MeshSpec& s) {
         // The wide layout is needed to store this index whole, as it does not fit 16 bits.
         s.wide_indices = true;
         s.indices[0] = 0xFFFFFFFFu;
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so one case's damage does not carry into the next.
    MeshSpec spec = base;
    c.damage(spec);
    EXPECT_FALSE(import_spec(spec)) << c.name;
  }
}

// Offsets into a box's native data with neither object GUID nor sockets, fixed by the
// layout: the section count and the vertex count fields.
constexpr size_t section_count_at = 4 + 2 + 4 + 4 + 4 + 16 + 4 + 4 + 2;
// The sums come to 44 for the section count and 84 for the vertex count. A change to the native
// layout means changing these terms too.
constexpr size_t vertex_count_at = section_count_at + 4 + 28 + 4 + 4;

TEST(StaticMesh, CountsThatDisagreeWithTheDataAreAbsent) {
  const auto spec = fixtures::box_mesh(1, 1, 1);
  const Package package = mesh_package(spec);
  const Bytes data = export_bytes_of(package);
  // The export's data is the tagged properties followed by the native data, so the native start is
  // measured back from the end: 900 bytes with 700 native ones put it at 200.
  const size_t native_at = data.size() - fixtures::static_mesh_native_data(spec).size();
  auto patched = [&](size_t at, uint32_t value) {
    Bytes out = data;
    // Stores the value lowest byte first, so 25 becomes 19 00 00 00 in hex, in a new copy of the
    // data for each call.
    for (int i = 0; i < 4; ++i) out[native_at + at + size_t(i)] = uint8_t(value >> (8 * i));
    return with_export_data(package, out);
  };
  // Writes the box's true count over itself. If the offset were wrong this would overwrite some
  // other field, and the refusals below would prove nothing about the counts.
  ASSERT_TRUE(import_static_mesh(patched(vertex_count_at, 24))) << "the offsets above fit the layout";
  EXPECT_FALSE(import_static_mesh(patched(vertex_count_at, 25))) << "positions for another vertex count";
  // Too few fails like too many: the vertex count has to agree with the positions exactly, not
  // just stay within them.
  EXPECT_FALSE(import_static_mesh(patched(vertex_count_at, 23)));
  // Sections the data cannot hold are refused before anything is sized from them.
  EXPECT_FALSE(import_static_mesh(patched(section_count_at, 0x7FFFFFFF)));
  // The data is long enough for two sections, so size alone does not rule this out. The reader
  // takes later fields for a section, and what follows falls out of step.
  EXPECT_FALSE(import_static_mesh(patched(section_count_at, 2)));
  auto no_sections = import_static_mesh(patched(section_count_at, 0xFFFFFFFF));
  EXPECT_FALSE(no_sections) << "-1 sections reads none, and the section bytes then break the layout";
}

TEST(StaticMesh, EveryTruncationIsAbsentUntilTheIndicesEnd) {
  auto spec = fixtures::tree_mesh(100);  // colours, two sections, two levels
  const Package package = mesh_package(spec);
  const Bytes data = export_bytes_of(package);
  const auto full = import_static_mesh(package);
  ASSERT_TRUE(full);
  size_t needed = 0;  // the shortest data that still reads
  // Shortens the data by one byte at a time until the first refusal. If 500 bytes read and 499 do
  // not, the loop stops at cut 499 and needed becomes 500.
  for (size_t cut = data.size(); cut-- > 0;) {
    auto mesh = import_static_mesh(with_export_data(package, Bytes(data.begin(), data.begin() + long(cut))));
    if (!mesh) {
      needed = cut + 1;
      break;
    }
    // Cuts that lose only bytes behind the first level's indices must leave the result unchanged.
    EXPECT_EQ(mesh->indices, full->indices);
  }
  // The loop above stops at the longest refused length. This one goes through the shorter ones, so
  // that no cut in the middle passes for a whole mesh.
  for (size_t cut = 0; cut < needed; ++cut) {
    EXPECT_FALSE(import_static_mesh(with_export_data(package, Bytes(data.begin(), data.begin() + long(cut)))))
        << "cut at " << cut;
  }
  // The shortest readable length must reach into the native data. The check also fails if no cut
  // was refused, since needed is then still 0.
  EXPECT_GT(needed, data.size() - fixtures::static_mesh_native_data(spec).size());
}

TEST(StaticMesh, PackagesWithoutAStaticMeshAreAbsent) {
  fixtures::PackageWriter writer;
  // add_import returns a package index, which the class import takes as its outer and the export
  // as its class.
  int32_t engine = writer.add_import("/Script/CoreUObject", "Package", 0, "/Script/Engine");
  int32_t material = writer.add_import("/Script/CoreUObject", "Class", engine, "Material");
  fixtures::ExportEntry entry;
  entry.class_index = material;
  entry.object_name = "M_Rock";
  entry.data = writer.properties().end().bytes();
  // Zeros stand where a mesh would have its native data, so the export has bytes to read there and
  // is not refused merely for ending early.
  entry.data.resize(entry.data.size() + 200, 0);
  writer.add_export(std::move(entry));
  EXPECT_FALSE(import_static_mesh(parse_written(writer.write("Game/M_Rock"))));
  // A default package has no exports, so the search for a mesh must cope with an empty list.
  EXPECT_FALSE(import_static_mesh(Package{}));
}

// A StaticMesh export whose tagged list is `properties` (already ended), followed by a
// box's native data.
Package mesh_with_properties(fixtures::PackageWriter& writer, const fixtures::PropertyWriter& properties) {
  // These two imports come after those the caller has added, so indices already stored in the
  // properties, such as -5, still point at the same imports. Callers must therefore add their own
  // imports first.
  int32_t engine = writer.add_import("/Script/CoreUObject", "Package", 0, "/Script/Engine");
  int32_t mesh_class = writer.add_import("/Script/CoreUObject", "Class", engine, "StaticMesh");
  fixtures::ExportEntry entry;
  entry.class_index = mesh_class;
  entry.object_name = "SM_Test";
  entry.data = properties.bytes();
  auto native = fixtures::static_mesh_native_data(fixtures::box_mesh(1, 1, 1));
  // The native data must follow the ended list with no gap, as the importer reads on from where
  // the tags stop.
  entry.data.insert(entry.data.end(), native.begin(), native.end());
  writer.add_export(std::move(entry));
  return parse_written(writer.write("Game/SM_Test"));
}

// A negative ref names an import, a positive one an export, and 0 nothing. The flag written after
// the reference makes the walk go on past the tag it wants.
fixtures::PropertyWriter slot_element(fixtures::PackageWriter& writer, int32_t ref) {
  auto element = writer.properties();
  element.name_value("MaterialSlotName", "Slot").object("MaterialInterface", ref).boolean("bShadow", true).end();
  return element;
}

TEST(StaticMeshSlots, EverySlotKeepsItsPlace) {
  fixtures::PackageWriter writer;
  // Imports 0 to 6 (package indices -1 to -7); -5 and -7 are materials.
  writer.add_import("/Script/CoreUObject", "Package", 0, "/Game/Materials/M_A");       // -1
  writer.add_import("/Script/CoreUObject", "Package", 0, "/Game/Materials/MI_B");      // -2
  writer.add_import("/Script/CoreUObject", "Package", 0, "/Game/Materials/M_Unused");  // -3
  writer.add_import("/Script/Engine", "Material", -3, "M_Unused");                     // -4
  writer.add_import("/Script/Engine", "Material", -1, "M_A");                          // -5
  writer.add_import("/Script/Engine", "Texture2D", -1, "T_A");                         // -6
  writer.add_import("/Script/Engine", "MaterialInstanceConstant", -2, "MI_B");         // -7
  // The middle slot refers to nothing but must keep its place: sections name their material by
  // slot position, so dropping it would give the third slot's users the wrong one.
  std::vector<fixtures::PropertyWriter> elements = {slot_element(writer, -5), slot_element(writer, 0),
                                                    slot_element(writer, -7)};
  auto properties = writer.properties();
  properties.integer("LightMapResolution", 32).struct_array("StaticMaterials", "StaticMaterial", elements).end();
  auto mesh = import_static_mesh(mesh_with_properties(writer, properties));
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->slot_material_refs, (std::vector<int32_t>{-5, 0, -7}));
  // A name joins the outer package's path and the object's name: -5 is M_A inside import -1. As
  // other slots do name imports, the empty one stays empty and does not take the unused material.
  EXPECT_EQ(mesh->slot_names, (std::vector<std::string>{"/Game/Materials/M_A.M_A", "", "/Game/Materials/MI_B.MI_B"}));
}

TEST(StaticMeshSlots, SlotsWithoutImportsTakeThePackagesMaterials) {
  {
    fixtures::PackageWriter writer;
    writer.add_import("/Script/CoreUObject", "Package", 0, "/Game/M_One");
    writer.add_import("/Script/Engine", "MaterialInstanceConstant", -1, "MI_Two");
    writer.add_import("/Script/Engine", "Texture2D", -1, "T_Three");
    writer.add_import("/Script/Engine", "Material", -1, "M_One");
    // 0 is no reference and 1 points at an export, so neither slot names an imported material.
    std::vector<fixtures::PropertyWriter> elements = {slot_element(writer, 0), slot_element(writer, 1)};
    auto properties = writer.properties();
    properties.struct_array("StaticMaterials", "StaticMaterial", elements).end();
    auto mesh = import_static_mesh(mesh_with_properties(writer, properties));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->slot_material_refs, (std::vector<int32_t>{0, 1}));
    // The names follow import order, with the texture between the two materials left out, while
    // the stored references above stay as they were.
    EXPECT_EQ(mesh->slot_names, (std::vector<std::string>{"/Game/M_One.MI_Two", "/Game/M_One.M_One"}));
  }
  {
    // Neither kind of material imported: no names; and no slot list at all: no refs.
    fixtures::PackageWriter writer;
    auto properties = writer.properties();
    properties.integer("LightMapResolution", 32).end();
    auto mesh = import_static_mesh(mesh_with_properties(writer, properties));
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(mesh->slot_material_refs.empty());
    // The helper's own imports, the engine package and the mesh class, are not materials, so there
    // is nothing to fall back on.
    EXPECT_TRUE(mesh->slot_names.empty());
  }
}

TEST(StaticMeshSlots, TheWalkStepsOverEveryKindOfTag) {
  fixtures::PackageWriter writer;
  writer.add_import("/Script/CoreUObject", "Package", 0, "/Game/M_A");
  writer.add_import("/Script/Engine", "Material", -1, "M_A");
  std::vector<fixtures::PropertyWriter> elements = {slot_element(writer, -2)};
  auto inner = writer.properties();
  inner.integer("X", 1).end();
  const std::pair<std::string, fixtures::PropertyWriter> entries[] = {{"Key", inner}};
  const std::string removed[] = {"Gone"};
  const uint8_t set_value[] = {0, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0};
  const std::string tags[] = {"a", "b"};
  // The slot list comes last, so it is found only if each tag before it is stepped over by exactly
  // its own length. One byte too many or too few would lose it.
  auto properties = writer.properties();
  properties.with_property_guids(true)
      .boolean("bFlag", true)
      .enumerator("Mobility", "EComponentMobility", "EComponentMobility::Static")
      .byte("Layer", 3)
      .structure("Inner", "Settings", inner)
      .vector("Offset", "Vector", {1, 2, 3})
      .name_struct_map("Params", removed, entries)
      .string_array("Tags", tags)
      .raw("Ids", "SetProperty", writer.properties().name_bytes("IntProperty").bytes, set_value)
      .struct_array("StaticMaterials", "StaticMaterial", elements)
      .end();
  auto mesh = import_static_mesh(mesh_with_properties(writer, properties));
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->slot_material_refs, (std::vector<int32_t>{-2}));
  EXPECT_EQ(mesh->slot_names, (std::vector<std::string>{"/Game/M_A.M_A"}));
}

TEST(StaticMeshSlots, ACountBeyondTheDataBuildsNoOutsizedList) {
  fixtures::PackageWriter writer;
  auto element = slot_element(writer, 0);
  auto properties = writer.properties();
  // Two billion elements claimed, one present: the list is bounded by the bytes there are.
  properties.struct_array_bytes("StaticMaterials", "StaticMaterial", 2000000000, element.bytes()).end();
  auto package = mesh_with_properties(writer, properties);
  auto mesh = import_static_mesh(package);
  // The false count limits the slot list only; the mesh behind it must still import.
  ASSERT_TRUE(mesh);
  EXPECT_GE(mesh->slot_material_refs.size(), 1u);
  // At most one slot for every 8 bytes of export data: 1600 bytes would allow 200 slots, whatever
  // count is claimed.
  EXPECT_LE(mesh->slot_material_refs.size(), package.export_bytes.size() / 8);
}

TEST(StaticMeshSlots, NegativeValueSizesCountAsNothing) {
  // A tag inside a slot element declares a negative size: the walk steps over nothing
  // and reads on forwards, finding the material that follows.
  fixtures::PackageWriter writer;
  writer.add_import("/Script/CoreUObject", "Package", 0, "/Game/M_A");
  writer.add_import("/Script/Engine", "Material", -1, "M_A");
  auto element = writer.properties();
  // Taken as it stands, -16 would move the walk back into bytes it has already read. Counted as 0,
  // it leaves the walk at the next tag, MaterialInterface.
  element.sized("Broken", "IntProperty", -16, {}).object("MaterialInterface", -2).end();
  const fixtures::PropertyWriter elements[] = {element};
  auto properties = writer.properties();
  properties.struct_array("StaticMaterials", "StaticMaterial", elements).end();
  auto mesh = import_static_mesh(mesh_with_properties(writer, properties));
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->slot_material_refs, (std::vector<int32_t>{-2}));
}

TEST(MeshReaders, BulkArrays) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::pair<uint32_t, size_t>> expected;  // count, byte span
    // The cursor keeps what it has read even when the array is refused: 8 once both header fields
    // are in, 4 when the count is cut short.
    uint64_t position_after;
  };
  // An array is an element size, a count, then size times count bytes. The first case spans 3 * 2
  // = 6 bytes and ends at 8 + 6 = 14, leaving the final 9 unread. A negative size or count acts as
  // zero. The largest claim has a product near 2^62, which 32 bits cannot hold.
  const Case cases[] = {
      {"two elements of 3", {3, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 9}, std::pair<uint32_t, size_t>{2, 6}, 14},
      {"negative size", {0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0, 9}, std::pair<uint32_t, size_t>{5, 0}, 8},
      {"negative count", {4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}, std::pair<uint32_t, size_t>{0, 0}, 8},
      {"bytes past the end", {4, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}, std::nullopt, 8},
      {"header cut in its count", {4, 0, 0, 0, 2, 0}, std::nullopt, 4},
      {"largest claim", {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}, std::nullopt, 8},
  };
  for (const auto& c : cases) {
    ByteCursor cursor(c.bytes);
    auto array = read_bulk_array(cursor);
    ASSERT_EQ(array.has_value(), c.expected.has_value()) << c.name;
    if (array) {
      EXPECT_EQ(array->count, c.expected->first) << c.name;
      EXPECT_EQ(array->bytes.size(), c.expected->second) << c.name;
    }
    EXPECT_EQ(cursor.position(), c.position_after) << c.name;
  }
}

TEST(MeshReaders, HalfFloats) {
  const float infinity = std::numeric_limits<float>::infinity();
  // Covers the edges of the format: 0x0001 and 0x03FF are the smallest and largest subnormals,
  // 0x0400 the smallest normal and 0x7BFF the largest finite value. 0x3555 gives (1 + 341/1024) /
  // 4. NaN patterns are expected as infinity with their sign.
  const std::pair<uint16_t, float> cases[] = {
      {0x3C00, 1.0f},     {0xC000, -2.0f},    {0x0001, 0x1p-24f},
      {0x7C00, infinity}, {0x7E00, infinity}, {0xFC01, -infinity},
      {0x0000, 0.0f},     {0x8000, -0.0f},    {0x03FF, 1023 * 0x1p-24f},
      {0x0400, 0x1p-14f}, {0x7BFF, 65504.0f}, {0x3555, 0.333251953125f},
  };
  for (const auto& [half, value] : cases) {
    EXPECT_EQ(half_to_float(half), value) << std::hex << half;
    // -0.0f equals 0.0f, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(half_to_float(half)), std::signbit(value)) << std::hex << half;
  }
  // Every half turns back into itself through the writer's conversion, NaNs aside.
  for (uint32_t h = 0; h < 0x10000; ++h) {
    // NaNs decode to infinity and lose their bits: 0x7E00 would come back as 0x7C00.
    if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0) continue;
    // h is 32 bits wide so that the loop can pass 0xFFFF and end; it is narrowed only for the
    // call.
    EXPECT_EQ(fixtures::float_to_half(half_to_float(uint16_t(h))), h);
  }
}

TEST(MeshReaders, ColourBytes) {
  const uint8_t stored[4] = {10, 20, 30, 40};
  uint32_t colour = reorder_colour_bytes(std::span<const uint8_t, 4>(stored));
  uint8_t memory[4];
  // Looks at the bytes as they lie in memory and not at the integer's value, so the expected order
  // does not depend on the machine. The first and third bytes trade places.
  std::memcpy(memory, &colour, 4);
  EXPECT_EQ(Bytes(memory, memory + 4), (Bytes{30, 20, 10, 40}));
}

}  // namespace
}  // namespace tavorin::import
