/*
 * Joins companion textures to materials whose create job is still pending: a mask goes into the
 * albedo's alpha, a second texture becomes the job's normal levels, and an emission texture its
 * emission levels. The Material fixture enters the key, fills the slot and queues the job; a test
 * then hands a package to one apply function and reads job and slot back. Both must agree, so byte
 * counts and kept small levels are checked as well as pixels. Expected pixels come mostly from the
 * importer and the mip builders. The last test covers package_mip_chain, which builds the levels,
 * by itself.
 */
#include "stream/textures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/bc_chains.hpp"
#include "fixtures/texture_writer.hpp"
#include "import/texture.hpp"
#include "stream/materials.hpp"
#include "stream/mip_chain.hpp"
#include "stream/texture_keys.hpp"
#include "streamer_setup.hpp"

namespace tavorin::stream {
namespace {

using fixtures::RgbaImage;
using fixtures::TextureFormat;
using Bytes = std::vector<uint8_t>;

// mip_count sets how many levels the package stores: 2 for an 8 x 8 image means 8 and 4. Tests
// that leave it at 0 still rely on smaller stored levels being there.
archive::Package texture_package(const RgbaImage& image, TextureFormat format, uint32_t mip_count = 0) {
  fixtures::TextureSpec spec;
  spec.image = image;
  spec.format = format;
  spec.mip_count = mip_count;
  auto files = fixtures::texture_package("Game/T_Test", spec);
  auto package = archive::parse_package_summary(files.header, files.exports, files.bulk);
  EXPECT_TRUE(package);
  // EXPECT does not stop the test, so a failed parse has to return something; an empty package
  // avoids reading a result that holds no value.
  return package ? std::move(*package) : archive::Package{};
}

// A w x h image whose every pixel is (r(x, y), 60, 90, a).
RgbaImage image_of(uint32_t w, uint32_t h, const std::function<uint8_t(uint32_t, uint32_t)>& red, uint8_t alpha = 255) {
  RgbaImage image{w, h, {}};
  for (uint32_t y = 0; y < h; ++y) {
    // Pixels are appended row by row in R, G, B, A order, which is what the index (y * w + x) * 4
    // in the tests relies on.
    for (uint32_t x = 0; x < w; ++x) image.pixels.insert(image.pixels.end(), {red(x, y), 60, 90, alpha});
  }
  return image;
}

// What the importer decodes of the package at a size limit.
import::ImportedTexture decoded(const archive::Package& package, uint64_t limit) {
  // The limit bounds the side of the decoded level, so an 8 x 8 package read at 4 yields its 4 x 4
  // mip.
  auto texture = import::import_texture2d(package, limit, true);
  EXPECT_TRUE(texture);
  return texture ? std::move(*texture) : import::ImportedTexture{};
}

void expect_same_levels(const std::vector<MipLevel>& got, const std::vector<MipLevel>& want, const std::string& what) {
  // In a helper, ASSERT returns from the helper alone. It keeps the loop from reading past the
  // shorter list, but the calling test carries on.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].width, want[i].width) << what << " level " << i;
    EXPECT_EQ(got[i].height, want[i].height) << what << " level " << i;
    EXPECT_EQ(got[i].bytes, want[i].bytes) << what << " level " << i;
  }
}

Bytes alphas(const MipLevel& level) {
  Bytes out;
  // Alpha is the fourth byte of an RGBA8 pixel, hence the start at 3 and the step of 4.
  for (size_t i = 3; i < level.bytes.size(); i += 4) out.push_back(level.bytes[i]);
  return out;
}

// A streamer with one material slot for `key` and, unless told otherwise, its pending
// create-material job.
struct Material {
  WorldStreamer streamer;
  std::string key;
  uint64_t slot = 0;

  // The job's kind is read from the key, as the key and the job have to describe the same
  // material. Without a job the slot is still entered and resident, as it would be after the job
  // had been taken away.
  Material(std::string key_text, std::vector<MipLevel> albedo, uint8_t encoding, bool with_job = true)
      : key(std::move(key_text)) {
    streamer.state = testing::bare_streamer(1 << 30, 10000);
    slot = intern_asset(streamer.state, key);
    TextureSlot& s = streamer.state.textures[slot];
    // The size has to be taken here, since the levels are moved into the job further down and the
    // list would then be empty.
    s.bytes = mip_levels_bytes(albedo);
    s.bytes_wanted = s.bytes;
    s.state = asset_resident;
    if (with_job) {
      CreateMaterialJob job;
      job.albedo = std::move(albedo);
      job.material_id = uint32_t(slot);
      job.encoding = encoding;
      job.kind = split_key_kind(key).kind;
      streamer.state.pending_jobs.push_back(std::move(job));
    }
  }
  // The request carries the current key, so a test that changes the key makes the request miss the
  // slot.
  archive::LoadRequest request() const { return {key, 0, 1, 5}; }
  // Throws when there is no job at that position or when it is of another type, so a test without
  // a job must not call it.
  CreateMaterialJob& job(size_t i = 0) { return std::get<CreateMaterialJob>(streamer.state.pending_jobs.at(i)); }
  TextureSlot& texture() { return streamer.state.textures[slot]; }
};

// The kind goes on after the mask, because the reader takes it off the end of the key.
std::string mask_key(const std::optional<std::array<float, 4>>& rect, uint8_t kind) {
  std::string key = "/game/t/t_base";
  append_key_mask(key, "/game/t/t_base_m", rect);
  append_key_kind(key, kind);
  return key;
}

// RGBA8 levels of a grey image with alpha 128, w x w down to 1 x 1.
std::vector<MipLevel> half_alpha_chain(uint32_t w) {
  // Alpha 128 lies away from both 0 and 255, so replacing, multiplying and leaving it alone give
  // different results.
  return build_mip_chain(w, w, image_of(w, w, [](uint32_t, uint32_t) { return uint8_t(128); }, 128).pixels);
}

// The mask's red: by row, 20 y + 10, and 255 in the last row of 8.
uint8_t mask_red(uint32_t, uint32_t y) { return y == 7 ? 255 : uint8_t(20 * y + 10); }

TEST(ApplyMaskTexture, ARectangleMasksInsideAndLeavesTheRestOpaque) {
  const archive::Package mask = texture_package(image_of(8, 8, mask_red), TextureFormat::b8g8r8a8);
  // The rectangle spans x from 0 to 0.5 over the full height, so on the 8 x 8 level columns 0 to 3
  // are masked and columns 4 to 7 become opaque.
  Material m(mask_key(std::array<float, 4>{0, 0, 0.5f, 1}, 0), half_alpha_chain(8), encoding_rgba8);
  apply_mask_texture(m.streamer, m.request(), mask);

  const auto& levels = m.job().albedo;
  ASSERT_EQ(levels.size(), 4u);
  // Level 0 meets the mask at its own size, level 1 at the package's 4 x 4 mip; right
  // of the rectangle everything is opaque, and the old alpha counts nowhere.
  const import::ImportedTexture mask4 = decoded(mask, 4);
  for (uint32_t level = 0; level < 2; ++level) {
    const uint32_t w = levels[level].width;
    for (uint32_t y = 0; y < w; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        // The mask's red depends on the row alone, so the first pixel of row y stands for the
        // whole row; 4 pixels of 4 bytes make a row of the small mip.
        const uint8_t inside = level == 0 ? mask_red(x, y) : mask4.pixels[size_t(y) * 4 * 4];
        const uint8_t want = x < w / 2 ? inside : 255;
        EXPECT_EQ(levels[level].bytes[(size_t(y) * w + x) * 4 + 3], want) << level << ": " << x << ", " << y;
        EXPECT_EQ(levels[level].bytes[(size_t(y) * w + x) * 4], 128) << "colour kept";
      }
    }
  }
  // Levels below 4 x 4 are filtered from the last masked one.
  const auto below = build_mip_chain(4, 4, levels[1].bytes);
  expect_same_levels({levels.begin() + 1, levels.end()}, below, "rebuilt");
  EXPECT_EQ(m.job().encoding, encoding_rgba8);
  // The slot keeps its own copy of the small levels, which has to be renewed with the job's. At 8
  // x 8 the whole chain counts as small.
  expect_same_levels(m.texture().small_mips, levels, "small mips");
}

TEST(ApplyMaskTexture, WithoutARectangleKind14ReplacesTheAlphaAndOthersMultiply) {
  const archive::Package mask = texture_package(image_of(8, 8, mask_red), TextureFormat::b8g8r8a8, 2);  // 8, 4
  // Kind 14 stands for replacing, the other two for multiplying.
  for (const uint8_t kind : {uint8_t(14), uint8_t(0), uint8_t(3)}) {
    // 16 x 16 meets a mask the package does not store at that size: it is sampled.
    Material m(mask_key(std::nullopt, kind), half_alpha_chain(16), encoding_rgba8);
    apply_mask_texture(m.streamer, m.request(), mask);
    const auto& levels = m.job().albedo;
    ASSERT_EQ(levels.size(), 5u);
    // The 8 x 8 mip is the largest the package has, so it serves as the source for the 16 x 16
    // level.
    const import::ImportedTexture mask8 = decoded(mask, 8);
    for (uint32_t level = 0; level < 2; ++level) {
      const uint32_t w = levels[level].width;
      for (uint32_t y = 0; y < w; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          uint8_t m_value = mask_red(x, y);
          if (level == 0) {
            // Samples at the pixel centre, so column 0 of 16 reads at 0.5 / 16. The sampler
            // returns 0 to 1, which is scaled to 255 and rounded.
            const float s = sample_red_wrapped(8, 8, mask8.pixels, (x + 0.5f) / 16, (y + 0.5f) / 16);
            m_value = uint8_t(std::round(std::clamp(double(s) * 255, 0.0, 255.0)));
          }
          // The product is divided in integers and so rounds down: in row 0 of the 8 x 8 level, 10
          // * 128 / 255 is 5.
          const uint8_t want = kind == 14 ? m_value : uint8_t(m_value * 128 / 255);
          EXPECT_EQ(levels[level].bytes[(size_t(y) * w + x) * 4 + 3], want)
              << "kind " << int(kind) << " level " << level << ": " << x << ", " << y;
        }
      }
    }
    // Mask 255 over alpha 128 keeps 128 when multiplied.
    EXPECT_EQ(levels[1].bytes[(7 * 8 + 2) * 4 + 3], kind == 14 ? 255 : 128);
  }
}

// Alpha cannot be changed inside the blocks here, so the whole chain is decoded and the job's
// encoding must change along with the bytes. Leaving either behind would make the job describe its
// data wrongly.
TEST(ApplyMaskTexture, BlockChainsEndAsRgba8) {
  const archive::Package mask = texture_package(image_of(8, 8, mask_red), TextureFormat::b8g8r8a8);
  for (const bool bc3 : {false, true}) {
    const auto blocks = fixtures::bc_mip_chain(64, 64, bc3);
    Material m(mask_key(std::nullopt, 14), blocks, bc3 ? encoding_bc3 : encoding_bc1);
    // Set far below the true size, to show that the wanted size is brought up to the size of the
    // decoded chain.
    m.texture().bytes_wanted = 100;
    apply_mask_texture(m.streamer, m.request(), mask);

    EXPECT_EQ(m.job().encoding, encoding_rgba8);
    const auto& levels = m.job().albedo;
    ASSERT_EQ(levels.size(), 7u);
    // 64 x 64 down to 1 x 1 is 5461 pixels, or 21844 bytes at four bytes a pixel.
    const uint64_t rgba_bytes = 4 * (4096 + 1024 + 256 + 64 + 16 + 4 + 1);
    EXPECT_EQ(mip_levels_bytes(levels), rgba_bytes);
    EXPECT_EQ(m.texture().bytes, rgba_bytes);
    EXPECT_EQ(m.texture().bytes_wanted, rgba_bytes);
    // The colour is the blocks' own.
    auto colour = bc3 ? import::decode_dxt5(blocks[0].bytes, 64, 64) : import::decode_dxt1(blocks[0].bytes, 64, 64);
    ASSERT_TRUE(colour);
    // Alpha is left out of the comparison because the mask has just replaced it; the other three
    // channels must match the decoded blocks exactly.
    for (size_t i = 0; i < colour->size(); ++i) {
      if (i % 4 != 3) {
        ASSERT_EQ(levels[0].bytes[i], (*colour)[i]) << bc3 << " byte " << i;
      }
    }
    // Here the kept levels start at 32 x 32; the 64 x 64 level is too large to be kept.
    expect_same_levels(m.texture().small_mips, {levels.begin() + 1, levels.end()}, "small mips");
  }
}

// A mask is applied completely or not at all. Each case breaks one condition, and job, byte count
// and kept levels must then be as they were.
TEST(ApplyMaskTexture, ChangesNothingWhenItCannotApply) {
  const archive::Package mask = texture_package(image_of(8, 8, mask_red), TextureFormat::b8g8r8a8);
  const std::string key = mask_key(std::nullopt, 0);
  struct Case {
    const char* name;
    std::function<void(Material&)> change;
    const archive::Package* package;
  };
  // A package built by default, with no texture in it.
  const archive::Package not_a_texture;
  // A few blocks under sides of 4349 x 4096: refused, not decoded into a blank image.
  fixtures::TextureSpec claiming;
  claiming.image = image_of(16, 16, mask_red);
  claiming.format = TextureFormat::dxt1;
  claiming.mip_count = 1;
  claiming.top_sides = {4349, 4096};
  const auto claiming_files = fixtures::texture_package("Game/T_Claiming", claiming);
  const auto claiming_mask =
      archive::parse_package_summary(claiming_files.header, claiming_files.exports, claiming_files.bulk);
  // Has to pass before the table is built, since the table takes the address of the parsed
  // package.
  ASSERT_TRUE(claiming_mask);
  const Case cases[] = {
      {"no job", [](Material& m) { m.streamer.state.pending_jobs.clear(); }, &mask},
      {"only another slot's job", [](Material& m) { m.job().material_id += 1; }, &mask},
      {"the key has no slot", [](Material& m) { m.key += "x"; }, &mask},
      {"the mask is no texture", [](Material&) {}, &not_a_texture},
      {"the mask's few bytes claim a large level", [](Material&) {}, &*claiming_mask},
      {"a block level short of its blocks",
       [](Material& m) {
         // The second level of a 16 x 16 BC1 chain is 8 x 8: four blocks of 8 bytes. Removing one
         // byte leaves 31, so the last block is incomplete.
         m.job().albedo = fixtures::bc_mip_chain(16, 16, false);
         m.job().albedo[1].bytes.pop_back();
         m.job().encoding = encoding_bc1;
       },
       &mask},
      {"an RGBA8 level that is not its size", [](Material& m) { m.job().albedo[2].bytes.pop_back(); }, &mask},
  };
  for (const Case& c : cases) {
    Material m(key, half_alpha_chain(8), encoding_rgba8);
    c.change(m);
    // Copied after the case has made its change, so the comparison shows what the apply call did
    // and not what the case did.
    const std::vector<GpuJob> before = m.streamer.state.pending_jobs;
    // The slot number was fixed when the fixture was built, so this still reads the original slot
    // in the case that alters the key.
    const TextureSlot slot_before = m.texture();
    apply_mask_texture(m.streamer, m.request(), *c.package);
    ASSERT_EQ(m.streamer.state.pending_jobs.size(), before.size()) << c.name;
    if (!before.empty()) {
      // Covers the levels before a faulty one too: when level 2 has the wrong size, levels 0 and 1
      // must not have been masked already.
      expect_same_levels(m.job().albedo, std::get<CreateMaterialJob>(before[0]).albedo, c.name);
      EXPECT_EQ(m.job().encoding, std::get<CreateMaterialJob>(before[0]).encoding) << c.name;
    }
    EXPECT_EQ(m.texture().bytes, slot_before.bytes) << c.name;
    EXPECT_TRUE(m.texture().small_mips.empty()) << c.name;
  }
}

// The queue ends up as old job, mesh drop, new job, and a drop of another slot. The mask must pass
// over the last entry, change the job at position 2 and leave the one at position 0 alone.
TEST(ApplyMaskTexture, ChangesTheNewestJobOfTheSlot) {
  const archive::Package mask = texture_package(image_of(8, 8, mask_red), TextureFormat::b8g8r8a8);
  Material m(mask_key(std::nullopt, 14), half_alpha_chain(8), encoding_rgba8);
  // A copy and not a reference, because push_back may move the queue's storage.
  CreateMaterialJob newer = m.job();
  m.streamer.state.pending_jobs.push_back(DropMeshJob{3});
  m.streamer.state.pending_jobs.push_back(std::move(newer));
  m.streamer.state.pending_jobs.push_back(DropMaterialJob{uint32_t(m.slot) + 7});  // another slot's
  apply_mask_texture(m.streamer, m.request(), mask);
  EXPECT_EQ(alphas(m.job(0).albedo[0]), Bytes(64, 128));
  // Kind 14 replaces the alpha, so the first pixel takes the mask's red of row 0, which is 10.
  EXPECT_EQ(alphas(m.job(2).albedo[0])[0], mask_red(0, 0));

  // Dropped after its jobs, the slot has nothing for the mask to join.
  Material dropped(mask_key(std::nullopt, 14), half_alpha_chain(8), encoding_rgba8);
  // A drop of this very slot at the end of the queue cuts off the jobs before it, so the older
  // create job must not be touched.
  dropped.streamer.state.pending_jobs.push_back(DropMaterialJob{uint32_t(dropped.slot)});
  apply_mask_texture(dropped.streamer, dropped.request(), mask);
  EXPECT_EQ(alphas(dropped.job(0).albedo[0]), Bytes(64, 128));
}

std::string second_key(uint8_t kind) {
  std::string key = "/game/t/t_base";
  append_key_second(key, "/game/t/t_base_n");
  append_key_kind(key, kind);
  return key;
}

// BC5 stores two channels, and alpha 128 on all levels marks such a map. Kind 13 takes the second
// texture as plain data and gets no mark.
TEST(ApplySecondTexture, ATwoChannelNormalMapIsMarkedInItsAlpha) {
  const archive::Package normal = texture_package(fixtures::bumps_image(16), TextureFormat::bc5);
  for (const uint8_t kind : {uint8_t(0), uint8_t(13), uint8_t(16)}) {
    Material m(second_key(kind), half_alpha_chain(8), encoding_rgba8);
    m.texture().bytes = 1000;
    m.texture().bytes_wanted = 500;
    // The job already has normal levels, so their 100 bytes must be taken off the slot's count
    // before the new ones are added.
    m.job().normal = std::vector<MipLevel>{testing::grey_level(5, 5)};  // 100 bytes, replaced
    apply_second_texture(m.streamer, m.request(), normal);

    ASSERT_TRUE(m.job().normal);
    const auto& levels = *m.job().normal;
    ASSERT_EQ(levels.size(), 4u);  // decoded at the albedo's 8 x 8
    EXPECT_EQ(levels[0].width, 8u);
    const uint64_t bytes = 4 * (64 + 16 + 4 + 1);
    // The chain from 8 x 8 down is 85 pixels, or 340 bytes, so 1000 - 100 + 340 gives 1240.
    EXPECT_EQ(m.texture().bytes, 900 + bytes);
    // The wanted size is set to the new byte count; adjusting the old 500 by the same difference
    // would have given 740.
    EXPECT_EQ(m.texture().bytes_wanted, 900 + bytes);
    if (kind == 13) {
      // Data, not a normal map: the decoded pixels as they are.
      EXPECT_EQ(levels[0].bytes, decoded(normal, 8).pixels);
      // Level 1 is the package's own 4 x 4 mip, not a filtered copy of level 0.
      EXPECT_EQ(levels[1].bytes, decoded(normal, 4).pixels);
    } else {
      for (const auto& level : levels) EXPECT_EQ(alphas(level), Bytes(level.width * level.height, 128)) << int(kind);
    }
  }
}

TEST(ApplySecondTexture, OtherNormalMapsAreOpaqueAndFilteredAsDirections) {
  RgbaImage image = fixtures::bumps_image(8);
  // An alpha of 50 in the source shows that the 255 expected below is written by the code and does
  // not come from the image.
  for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 50;
  const archive::Package normal = texture_package(image, TextureFormat::b8g8r8a8);
  Material m(second_key(0), half_alpha_chain(16), encoding_rgba8);
  apply_second_texture(m.streamer, m.request(), normal);
  ASSERT_TRUE(m.job().normal);
  const auto& levels = *m.job().normal;
  // The albedo is 16 x 16, but the normal map is not enlarged to match it, so its chain is 8, 4, 2
  // and 1.
  ASSERT_EQ(levels.size(), 4u);  // the package's largest is 8 x 8
  for (const auto& level : levels) EXPECT_EQ(alphas(level), Bytes(level.width * level.height, 255));
  // Normals are filtered by their own builder, not by the one for colours, and the check starts
  // from the 4 x 4 level that the chain itself holds.
  auto filtered = build_normal_mip_chain(4, 4, levels[1].bytes);
  expect_same_levels({levels.begin() + 1, levels.end()}, filtered, "below the stored mips");

  // Arriving after its job has moved on, the texture changes nothing.
  Material late(second_key(0), half_alpha_chain(16), encoding_rgba8, false);
  const uint64_t bytes = late.texture().bytes;
  // The slot still exists here but its create job does not, so there is nothing to attach the
  // levels to and the byte count must stay.
  apply_second_texture(late.streamer, late.request(), normal);
  EXPECT_EQ(late.texture().bytes, bytes);
  EXPECT_TRUE(late.streamer.state.pending_jobs.empty());
}

std::string emission_key(std::string_view path) {
  std::string key = "/game/t/t_base";
  append_key_emission(key, path, {1, 0.5f, 0.25f});
  return key;
}

// The levels go to two places: the job gets them for the upload, and the slot keeps them with the
// same colour. The colour comes from the key, not from the texture.
TEST(ApplyOverlayTexture, TheEmissionJoinsTheJobAndTheSlotKeepsItsSmallLevels) {
  const archive::Package glow = texture_package(fixtures::pattern_image(8, 8, 3), TextureFormat::b8g8r8a8);
  Material m(emission_key("/game/t/t_glow"), half_alpha_chain(8), encoding_rgba8);
  m.texture().bytes = 1000;
  // Stands for an emission set earlier; both its 100 bytes and its colour must be gone afterwards.
  m.job().emission = EmissionMips{{testing::grey_level(5, 5)}, {9, 9, 9}};
  apply_overlay_texture(m.streamer, m.request(), glow);

  ASSERT_TRUE(m.job().emission);
  const import::ImportedTexture level0 = decoded(glow, 8);
  // The expected chain starts from the decoded 8 x 8 level, with no tint and with colour filtering
  // instead of normal filtering.
  const auto want = package_mip_chain(glow, 8, 8, level0.pixels, std::nullopt, false);
  expect_same_levels(m.job().emission->levels, want, "emission");
  EXPECT_EQ(m.job().emission->colour, (Colour{1, 0.5f, 0.25f}));
  ASSERT_TRUE(m.texture().emission_mips);
  expect_same_levels(m.texture().emission_mips->levels, want, "kept");
  EXPECT_EQ(m.texture().emission_mips->colour, (Colour{1, 0.5f, 0.25f}));
  // The old 100 bytes leave the count and the new chain joins it, the same reckoning as for the
  // second texture.
  EXPECT_EQ(m.texture().bytes, 900 + mip_levels_bytes(want));
  EXPECT_EQ(m.texture().bytes_wanted, 900 + mip_levels_bytes(want));
}

TEST(ApplyOverlayTexture, ChangesNothingWithoutAnEmissionPartOrAJob) {
  const archive::Package glow = texture_package(fixtures::pattern_image(8, 8, 3), TextureFormat::b8g8r8a8);
  // The second key does contain an emission part, but the reader refuses paths outside the game
  // folders, so it behaves like a key without one.
  const struct {
    const char* name;
    std::string key;
    bool job;
  } cases[] = {
      {"no emission part", "/game/t/t_base", true},
      {"emission outside the game folders", emission_key("/other/t_glow"), true},
      {"no job", emission_key("/game/t/t_glow"), false},
  };
  for (const auto& c : cases) {
    Material m(c.key, half_alpha_chain(8), encoding_rgba8, c.job);
    const uint64_t bytes = m.texture().bytes;
    apply_overlay_texture(m.streamer, m.request(), glow);
    EXPECT_FALSE(m.texture().emission_mips) << c.name;
    EXPECT_EQ(m.texture().bytes, bytes) << c.name;
    // Reading the job would throw in the case that has none.
    if (c.job) {
      EXPECT_FALSE(m.job().emission) << c.name;
    }
  }
}

TEST(PackageMipChain, StoredLevelsFirstThenFiltering) {
  // The package stores 32 x 32 and 16 x 16; level 0 is given separately.
  const RgbaImage stored_image = image_of(32, 32, [](uint32_t x, uint32_t y) { return uint8_t(x * 7 + y); });
  const archive::Package package = texture_package(stored_image, TextureFormat::b8g8r8a8, 2);
  // An image unrelated to the package, so that level 0 can be recognised as the one given and not
  // one decoded from the package.
  const Bytes level0 = fixtures::pattern_image(32, 32, 5).pixels;
  const Bytes stored16 = decoded(package, 16).pixels;

  const auto chain = package_mip_chain(package, 32, 32, level0, std::nullopt, false);
  ASSERT_EQ(chain.size(), 6u);
  EXPECT_EQ(chain[0].bytes, level0);
  EXPECT_EQ(chain[1].bytes, stored16);
  // The package stores nothing below 16 x 16, so the remaining levels are filtered from that one
  // and owe nothing to level 0.
  expect_same_levels({chain.begin() + 1, chain.end()}, build_mip_chain(16, 16, stored16), "filtered");

  // A tint recolours the stored levels of a grey texture, not the given level 0.
  const RgbaImage grey = image_of(32, 32, [](uint32_t x, uint32_t) { return uint8_t(100 + x); });
  RgbaImage grey_rgb = grey;
  // image_of fixes green at 60 and blue at 90, so red is copied into both to make the pixels truly
  // grey, as tinting needs.
  for (size_t i = 0; i < grey_rgb.pixels.size(); i += 4) grey_rgb.pixels[i + 1] = grey_rgb.pixels[i + 2] = grey_rgb.pixels[i];
  const archive::Package grey_package = texture_package(grey_rgb, TextureFormat::b8g8r8a8, 2);
  Bytes tinted16 = decoded(grey_package, 16).pixels;
  const std::array<uint8_t, 3> tint = {200, 40, 40};
  tint_grey_image(tinted16, tint);
  ASSERT_NE(tinted16, decoded(grey_package, 16).pixels) << "the fixture must be grey enough to tint";
  const auto tinted = package_mip_chain(grey_package, 32, 32, grey_rgb.pixels, tint, false);
  ASSERT_EQ(tinted.size(), 6u);
  // The caller is expected to pass level 0 already tinted if it wants that, since the function
  // leaves it as given.
  EXPECT_EQ(tinted[0].bytes, grey_rgb.pixels);
  EXPECT_EQ(tinted[1].bytes, tinted16);

  // A normal map is opaque throughout and filtered as directions; the tint is ignored.
  const auto normal = package_mip_chain(package, 32, 32, level0, tint, true);
  ASSERT_EQ(normal.size(), 6u);
  for (const auto& level : normal) EXPECT_EQ(alphas(level), Bytes(level.width * level.height, 255));
  Bytes opaque16 = stored16;
  // Alpha is made opaque before filtering, so the expected chain is built from the same pixels as
  // the one under test.
  set_alpha(opaque16, 255);
  EXPECT_EQ(normal[1].bytes, opaque16);
  expect_same_levels({normal.begin() + 1, normal.end()}, build_normal_mip_chain(16, 16, opaque16), "normal");

  // Level 0 that is not an image of its size gives no chain.
  EXPECT_TRUE(package_mip_chain(package, 32, 32, Bytes(32 * 32 * 4 - 1), std::nullopt, false).empty());
  EXPECT_TRUE(package_mip_chain(package, 0, 32, Bytes{}, std::nullopt, false).empty());
}

}  // namespace
}  // namespace tavorin::stream
