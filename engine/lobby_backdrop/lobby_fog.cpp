/*
 * Decodes the ground fog's three textures and the noise image, and builds the GPU resources that
 * the fog is drawn with. The pack goes through zlib inflation and a cursor reader, while the noise
 * image goes through libpng, whose errors are caught at jump points and returned as ordinary
 * failures. Resource creation uploads the three textures, then makes the layout and samplers, and
 * last the bind group that ties them to the scene depth view. That last step is its own function
 * because it depends on the depth view as well as on the fog's own resources.
 */
#include "lobby_backdrop/lobby_fog.hpp"

#include <csetjmp>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <string>

#include <png.h>

#include "gpu_upload/bindings.hpp"
#include "lobby_backdrop/lobby_blobs.hpp"

namespace tavorin::lobby {

namespace {

constexpr const char* fog_pack_invalid = "The original lobby ground-fog textures are invalid.";

// The fog chain may stop at 4 x 4, 2 x 2 or 1 x 1, but not above: the fog shader
// samples the coarse levels when it blurs distant fog.
constexpr uint32_t fog_smallest_edge_at_most = 4;

// Flow, distortion and cloud: edge, flag, and how small the chain must end.
constexpr ExpectedTexture fog_textures[] = {
    {32, 0, fog_smallest_edge_at_most},
    {1024, 1, fog_smallest_edge_at_most},
    {1024, 3, fog_smallest_edge_at_most},
};
// The 8-character magic and the one-byte texture count.
constexpr size_t fog_header_bytes = 9;
constexpr size_t fog_buffer_bytes = pack_buffer_bytes(lobby_fog_inflate_limit_bytes, fog_header_bytes, fog_textures);

// Reads the pack strictly in stored order and gives nothing back unless every part matches and no
// bytes are left over.
std::optional<LobbyFogPack> read_fog_pack(std::span<const uint8_t> bytes) {
  PackCursor cursor(bytes);
  if (!read_magic(cursor, "TVZFOG01")) return std::nullopt;
  auto count = cursor.u8();
  if (!count || *count != 3) return std::nullopt;
  LobbyFogPack pack;
  // Flow, distortion and cloud follow each other in the stream without names, so this order alone
  // decides which texture is which.
  for (auto [texture, expected] : {std::pair{&pack.flow, fog_textures[0]}, std::pair{&pack.distortion, fog_textures[1]},
                                   std::pair{&pack.cloud, fog_textures[2]}}) {
    auto read = read_packed_texture(cursor, expected);
    if (!read) return std::nullopt;
    *texture = std::move(*read);
  }
  if (!cursor.at_end()) return std::nullopt;
  return pack;
}

// libpng reports errors by longjmp. The functions below that set a jump point
// hold no C++ objects, so the jump never skips a destructor; the error text is
// kept in a string owned by the caller.

struct PngSource {
  const uint8_t* data;
  size_t size;
  // Never passes `size`: png_read_memory checks the remainder before it advances.
  size_t pos;
};

// libpng's error handler. It must not return, so it stores the text first and then jumps to the
// most recent setjmp. The error pointer is the string given to png_create_read_struct.
void png_fail(png_structp png, png_const_charp message) {
  static_cast<std::string*>(png_get_error_ptr(png))->assign(message ? message : "unknown error");
  png_longjmp(png, 1);
}

// Warnings are dropped, so the message string only ever holds an error.
void png_ignore_warning(png_structp, png_const_charp) {}

void png_read_memory(png_structp png, png_bytep out, size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // Comparing with the remainder avoids a sum that could wrap. With 100 bytes, position 96 and a
  // request for 8, only 4 remain, so png_error jumps away and the copy below is not reached.
  if (count > source->size - source->pos) png_error(png, "the image ends early");
  std::memcpy(out, source->data + source->pos, count);
  source->pos += count;
}

bool png_read_header(png_structp png, png_infop info, int* passes) {
  // setjmp gives zero when first called and nonzero when png_fail jumps back, so any libpng error
  // in this function ends as `false`.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  // An interlaced image still decodes to the full image; no other transformation
  // is asked for, so the output keeps the stored format.
  *passes = png_set_interlace_handling(png);
  // Must follow the interlace request, since it settles the row size that the caller asks for
  // next.
  png_read_update_info(png, info);
  return true;
}

// Row by row, pass by pass, so no table of row pointers is needed.
bool png_read_pixels(png_structp png, uint8_t* pixels, size_t row_bytes, uint32_t height, int passes) {
  // A fresh jump point is needed because the one set in png_read_header died when that function
  // returned.
  if (setjmp(png_jmpbuf(png))) return false;
  // An interlaced image has several passes over the same rows, each filling in more pixels, so
  // every pass starts again at row 0. Other images have one pass.
  for (int pass = 0; pass < passes; ++pass) {
    // The row offset is computed in size_t. With 4096-byte rows, row 1023 starts at byte 4190208.
    for (uint32_t y = 0; y < height; ++y) png_read_row(png, pixels + size_t{y} * row_bytes, nullptr);
  }
  return true;
}

// Frees the libpng structures on every way out, including the throws and early failures in the
// decoder. `info` is passed only if it was created.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

Result<LobbyFogPack> decode_lobby_fog_from(std::span<const uint8_t> blob) {
  std::optional<LobbyFogPack> pack;
  if (auto inflated = inflate_zlib(blob, fog_buffer_bytes)) {
    pack = read_fog_pack(inflated->bytes());
  }
  if (!pack) return fail(fog_pack_invalid);
  return std::move(*pack);
}

// Reads the header, settles the buffer size, decodes the pixels and only then checks the format.
// The message and the source are declared before the reader because libpng holds pointers to both,
// and so they are destroyed after it.
Result<LobbyFogTexture> decode_lobby_fog_texture_from(std::span<const uint8_t> bytes) {
  std::string message;
  PngSource source{bytes.data(), bytes.size(), 0};
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, png_fail, png_ignore_warning);
  // Failing to create either libpng structure is thrown as an allocation failure, while bad image
  // data comes back as a failed Result.
  if (!reader.png) throw std::bad_alloc();
  reader.info = png_create_info_struct(reader.png);
  if (!reader.info) throw std::bad_alloc();
  png_set_read_fn(reader.png, &source, png_read_memory);

  int passes = 1;
  if (!png_read_header(reader.png, reader.info, &passes)) {
    return fail("The original lobby fog texture cannot be read: " + message);
  }
  // Valid only after png_read_header has updated the info structure.
  const size_t row_bytes = png_get_rowbytes(reader.png, reader.info);
  const uint32_t width = png_get_image_width(reader.png, reader.info);
  const uint32_t height = png_get_image_height(reader.png, reader.info);
  // The pixel buffer's size is settled before it exists: nothing but the one
  // expected size is ever allocated, whatever the header claims.
  size_t buffer_bytes = 0;
  if (__builtin_mul_overflow(row_bytes, size_t{height}, &buffer_bytes)) {
    return fail("The lobby fog texture size is invalid.");
  }
  // The expected image has 1024 rows of 1024 * 4 = 4096 bytes, which makes 4194304.
  if (buffer_bytes != lobby_fog_texture_bytes) {
    return fail("The original lobby fog texture has unexpected dimensions.");
  }
  LobbyFogTexture texture;
  texture.pixels.resize(buffer_bytes);
  if (!png_read_pixels(reader.png, texture.pixels.data(), row_bytes, height, passes)) {
    return fail("The original lobby fog texture cannot be decoded: " + message);
  }
  // The byte count alone does not prove the shape: 2048 x 512 RGBA also comes to 4194304 bytes,
  // and so does 1024 x 1024 grey with alpha at 16 bits. With RGBA and both edges confirmed, that
  // total leaves only 8 bits per channel.
  if (png_get_color_type(reader.png, reader.info) != PNG_COLOR_TYPE_RGBA ||
      width != lobby_fog_texture_edge || height != lobby_fog_texture_edge) {
    return fail("The original lobby fog texture format is invalid.");
  }
  texture.width = width;
  texture.height = height;
  return texture;
}

Result<LobbyFogPack> decode_lobby_fog() { return decode_lobby_fog_from(embedded_lobby_blobs().fog_pack); }

Result<LobbyFogTexture> decode_lobby_fog_texture() {
  return decode_lobby_fog_texture_from(embedded_lobby_blobs().fog_texture);
}

// The decoded pack is a local here, so its pixels are released on return, after the upload.
Result<LobbyFogResources> create_lobby_fog_resources(const gpu::Device& device, gpu::Queue& queue,
                                                     const gpu::TextureView& scene_depth) {
  auto pack = decode_lobby_fog();
  if (!pack) return fail(pack.error());
  return create_lobby_fog_resources_from(device, queue, scene_depth, *pack);
}

// Takes a pack that is already decoded, so the upload does not depend on the embedded blob.
Result<LobbyFogResources> create_lobby_fog_resources_from(const gpu::Device& device, gpu::Queue& queue,
                                                          const gpu::TextureView& scene_depth,
                                                          const LobbyFogPack& pack) {
  using gpu::ShaderStage;
  using gpu_upload::sampler_entry;
  using gpu_upload::texture_entry;
  LobbyFogResources fog;
  TAVORIN_TRY(fog.flow, create_packed_texture(device, queue, pack.flow, pack.flow.srgb));
  TAVORIN_TRY(fog.distortion, create_packed_texture(device, queue, pack.distortion, pack.distortion.srgb));
  TAVORIN_TRY(fog.cloud, create_packed_texture(device, queue, pack.cloud, pack.cloud.srgb));
  // Sums the sizes of the three textures; samplers and bindings are not counted.
  fog.bytes = packed_texture_bytes(pack.flow) + packed_texture_bytes(pack.distortion) + packed_texture_bytes(pack.cloud);

  const ShaderStage both = ShaderStage::Vertex | ShaderStage::Fragment;
  // Slots 0 to 2 are the textures, 3 is the scene depth, and 4 and 5 are the samplers.
  // create_lobby_fog_bind_group must fill the same slots with the same kinds. The depth slot is
  // unfilterable and visible to the fragment stage only.
  TAVORIN_TRY(fog.layout,
              device.create_bind_group_layout(
                  {"original ground fog",
                   {texture_entry(0, both), texture_entry(1, both), texture_entry(2, both),
                    texture_entry(3, ShaderStage::Fragment, gpu::TextureSampleType::UnfilterableFloat),
                    sampler_entry(4, both), sampler_entry(5, both)}}));
  // Two samplers differ only in how they treat coordinates past the edge: slot 4 repeats the
  // texture and slot 5 clamps to its border.
  TAVORIN_TRY(fog.wrap_sampler,
              device.create_sampler(gpu_upload::linear_sampler("original ground-fog sampler", gpu::AddressMode::Repeat)));
  TAVORIN_TRY(fog.clamp_sampler,
              device.create_sampler(gpu_upload::linear_sampler("original ground-fog sampler", gpu::AddressMode::ClampToEdge)));
  // Comes last because it reads the layout, textures and samplers out of `fog`.
  TAVORIN_TRY(fog.bind_group, create_lobby_fog_bind_group(device, fog, scene_depth));
  return fog;
}

// Everything but the depth view comes from `fog`, so a bind group for another depth view can be
// made without uploading the textures again. The layout, textures and samplers must already be
// set.
Result<gpu::BindGroup> create_lobby_fog_bind_group(const gpu::Device& device, const LobbyFogResources& fog,
                                                   const gpu::TextureView& scene_depth) {
  using gpu::BindGroupEntry;
  return device.create_bind_group({"original ground fog",
                                   fog.layout,
                                   {BindGroupEntry::of(0, fog.flow), BindGroupEntry::of(1, fog.distortion),
                                    BindGroupEntry::of(2, fog.cloud), BindGroupEntry::of(3, scene_depth),
                                    BindGroupEntry::of(4, fog.wrap_sampler), BindGroupEntry::of(5, fog.clamp_sampler)}});
}

}  // namespace tavorin::lobby
