#pragma once
// The content of the lobby backdrop blobs: tileable noise for the fog and the
// volumetric fog atlas, a starfield, a galaxy band and clouds for the night sky,
// the platform's normal map and surface masks, a pre-filtered night-sky radiance
// cube and the distance volume of the platform. Everything is computed from fixed
// seeds, so every run gives the same bytes.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lobby-data/lobby_pack_writer.hpp"

namespace tavorin::lobby_data {

// flow (32, 6 levels), distortion (1024, 9 levels, sRGB), cloud (1024, 9 levels).
std::array<PackTexture, 3> lobby_fog_textures();

// 2143 vertex values of 0 or 255 (520 of them 255) and the zero padding byte.
std::vector<uint8_t> lobby_platform_vertex_colors();
// normal (1024, 9 levels), surface (1024, 9 levels), gradient (32, 6 levels).
std::array<PackTexture, 3> lobby_platform_textures();

// 592 values within 0..1: 1 at the sky dome's horizon ring, 0 at its top.
std::vector<float> lobby_horizon_coordinates();
// storm (256, 9), stars (2048, 1), noise (32, 6), galaxy (512, 10, sRGB), tiling (512, 8, sRGB).
std::array<PackTexture, 5> lobby_sky_textures();

// Nine levels of the night-sky radiance cube (256 down to 1), each pre-filtered
// for the surface roughness that the platform shader picks it for.
std::vector<std::vector<uint8_t>> lobby_reflection_levels();

// The 2048 x 1024 distance atlas: 128 slices of 128 x 128 voxels.
std::vector<uint8_t> lobby_distance_field();

// The 1024 x 1024 RGBA8 volumetric fog atlas: 256 slices of 64 x 64 texels.
std::vector<uint8_t> lobby_noise_atlas();

struct LobbyDataFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The six blobs as the engine embeds them, with the file names the build expects:
// the fog image, the distance fields, then the fog, sky, platform and reflection packs.
std::vector<LobbyDataFile> lobby_blob_files();

}  // namespace tavorin::lobby_data
