/*
 * Turns imported meshes into a text summary or OBJ text, and imported textures into PNG files.
 * Each command reads the package from disk, runs the importer, writes its output file and only
 * then returns the text to print, so a failed write fails the whole command. The mesh formatters
 * work on flat arrays: three floats to a position or normal, two to a UV and three indices to a
 * triangle. Section values come from the file, so they are bounded before they are used to reach
 * into those arrays.
 */
#include "package/asset.hpp"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>

#include "base/text.hpp"
#include "package/files.hpp"

namespace tavorin::tools {

namespace {

// The slot a section's material index names, for reading; "" when it names none.
std::string slot_of(const import::MeshArrays& mesh, uint32_t material_index) {
  return material_index < mesh.slot_names.size() ? mesh.slot_names[material_index] : std::string();
}

// A section's triangles within the index list: sections come from the file, so one
// may claim more than the list holds.
std::pair<size_t, size_t> section_triangles(const import::MeshArrays& mesh, const import::MeshSection& section) {
  // Everything here counts in triangles, not indices. With 30 indices the total is 10; a section
  // with first_index 24 and triangle_count 5 starts at triangle 8 and is cut to 2. Clamping first
  // before the subtraction keeps total - first from wrapping below zero.
  size_t total = mesh.indices.size() / 3;
  size_t first = std::min<size_t>(section.first_index / 3, total);
  size_t count = std::min<size_t>(section.triangle_count, total - first);
  return {first, count};
}

Status write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
  // Closing before the check flushes the buffer, so a write that fails only at that point still
  // shows in the stream state. The same check catches a file that did not open.
  out.close();
  if (!out) return fail("could not write " + path.string());
  return {};
}

}  // namespace

std::string describe_mesh(const import::MeshArrays& mesh) {
  const size_t vertices = mesh.positions.size() / 3;
  std::string out = "vertices " + std::to_string(vertices) + "\n";
  out += "triangles " + std::to_string(mesh.indices.size() / 3) + "\n";
  out += "sections " + std::to_string(mesh.sections.size()) + "\n";
  // Without a whole vertex there is no value to start the bounds from, and positions[0] to
  // positions[2] could not be read.
  if (vertices > 0) {
    float low[3], high[3];
    // Starting from the first vertex instead of from zero keeps the origin out of the box when the
    // mesh does not reach it.
    for (int c = 0; c < 3; ++c) low[c] = high[c] = mesh.positions[size_t(c)];
    for (size_t i = 0; i < vertices; ++i) {
      for (int c = 0; c < 3; ++c) {
        low[c] = std::min(low[c], mesh.positions[3 * i + size_t(c)]);
        high[c] = std::max(high[c], mesh.positions[3 * i + size_t(c)]);
      }
    }
    out += "bounds " + number(low[0]) + " " + number(low[1]) + " " + number(low[2]) + " " + number(high[0]) + " " +
           number(high[1]) + " " + number(high[2]) + "\n";
  } else {
    out += "bounds none\n";
  }
  // Section numbers are printed as stored, without the clamping mesh_obj applies, so a section
  // that claims too much is visible here.
  for (size_t s = 0; s < mesh.sections.size(); ++s) {
    const auto& section = mesh.sections[s];
    out += "section " + std::to_string(s) + " material " + std::to_string(section.material_index) + " first index " +
           std::to_string(section.first_index) + " triangles " + std::to_string(section.triangle_count) + " slot " +
           debug_quoted(slot_of(mesh, section.material_index)) + "\n";
  }
  return out;
}

std::string mesh_obj(const import::MeshArrays& mesh, std::string_view title) {
  std::string out = "# " + std::string(title) + ": " + std::to_string(mesh.positions.size() / 3) + " vertices\n";
  // The i + 2 bound drops an incomplete triple at the end of the array; the UV loop does the same
  // for pairs.
  for (size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
    out += "v " + number(mesh.positions[i]) + " " + number(mesh.positions[i + 1]) + " " +
           number(mesh.positions[i + 2]) + "\n";
  }
  for (size_t i = 0; i + 2 < mesh.normals.size(); i += 3) {
    out +=
        "vn " + number(mesh.normals[i]) + " " + number(mesh.normals[i + 1]) + " " + number(mesh.normals[i + 2]) + "\n";
  }
  for (size_t i = 0; i + 1 < mesh.uvs.size(); i += 2) {
    out += "vt " + number(mesh.uvs[i]) + " " + number(mesh.uvs[i + 1]) + "\n";
  }
  // Appends count triangles from triangle first. The caller must keep that range within the index
  // list, as nothing is checked here.
  auto faces = [&](size_t first, size_t count) {
    for (size_t t = first; t < first + count; ++t) {
      out += "f";
      for (size_t k = 0; k < 3; ++k) {
        // OBJ counts from 1. Widening to 64 bits before adding keeps the largest 32-bit index from
        // wrapping to 0.
        std::string v = std::to_string(uint64_t(mesh.indices[3 * t + k]) + 1);
        // One number serves position, UV and normal, because the mesh keeps all three per vertex
        // at the same index.
        out += " " + v + "/" + v + "/" + v;
      }
      out += "\n";
    }
  };
  // A mesh without sections still gets its faces, as one run with no usemtl line.
  if (mesh.sections.empty()) faces(0, mesh.indices.size() / 3);
  for (const auto& section : mesh.sections) {
    std::string slot = slot_of(mesh, section.material_index);
    // A section whose slot has no name is told apart by its index, such as slot_2.
    out += "usemtl " + (slot.empty() ? "slot_" + std::to_string(section.material_index) : slot) + "\n";
    auto [first, count] = section_triangles(mesh, section);
    faces(first, count);
  }
  return out;
}

Status write_png(const std::filesystem::path& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  // Each row below is read as width * 4 bytes, so the buffer must hold exactly that for the full
  // height. The size_t cast makes the product wider than 32 bits where size_t is.
  if (rgba.size() != size_t(width) * height * 4 || width == 0 || height == 0) {
    return fail("an image of " + std::to_string(width) + " x " + std::to_string(height) + " cannot be written");
  }
  // The deleter closes the file on each return below, whether the image was written or not.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) return fail("could not write " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return fail("could not write " + path.string());
  }
  std::vector<png_const_bytep> rows(height);
  // Rows are pointers into rgba, not copies: at width 2, row 3 starts at byte 24.
  for (uint32_t y = 0; y < height; ++y) rows[y] = rgba.data() + size_t(y) * width * 4;
  // libpng reports its failures by jumping back here; nothing with a destructor is
  // made between the jump target and the calls that may jump.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("could not write " + path.string());
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The deleter discards what fclose returns, so buffered bytes are forced out here, where a full
  // disk can still be reported.
  if (std::fflush(file.get()) != 0) return fail("could not write " + path.string());
  return {};
}

Result<std::string> mesh_command(const std::filesystem::path& header_path,
                                 const std::optional<std::filesystem::path>& obj_path) {
  auto package = read_package_file(header_path);
  if (!package) return fail(package.error());
  // Static first, then skeletal, as streaming tries them.
  std::string title = "static mesh";
  std::string skinning;
  auto mesh = import::import_static_mesh(*package);
  if (!mesh) {
    auto skeletal = import::import_skeletal_mesh(*package);
    if (!skeletal) return fail(header_path.string() + " holds no static or skeletal mesh that imports");
    // Packing gives the same array form as a static mesh, so the OBJ and summary code below serves
    // both kinds.
    mesh = import::pack_skinned_mesh(*skeletal, skeletal->positions, skeletal->normals);
    title = "skeletal mesh in its reference pose";
    skinning = "bones " + std::to_string(skeletal->bones.size()) + "\nweights per vertex " +
               std::to_string(skeletal->influences_per_vertex) + "\n";
  }
  if (obj_path) {
    if (auto written = write_text(*obj_path, mesh_obj(*mesh, title)); !written) return fail(written.error());
  }
  return describe_mesh(*mesh) + skinning;
}

Result<std::string> texture_command(const std::filesystem::path& header_path, const std::filesystem::path& png_path,
                                    uint64_t limit) {
  auto package = read_package_file(header_path);
  if (!package) return fail(package.error());
  auto texture = import::import_texture2d(*package, limit, true);
  if (!texture) return fail(header_path.string() + " holds no texture that imports");
  // write_png checks the pixel count against width and height again, so a mismatch ends as an
  // error, not as a damaged file.
  if (auto written = write_png(png_path, texture->width, texture->height, texture->pixels); !written) {
    return fail(written.error());
  }
  return "format " + texture->pixel_format + "\nsize " + std::to_string(texture->width) + " x " +
         std::to_string(texture->height) + "\n";
}

}  // namespace tavorin::tools
