// Writes the seed corpus of the track part fuzz target: parts in every key format,
// with and without key times of both widths, placed in and out of stream order.
#include <cstdio>
#include <string>

#include "fixtures/anim_writer.hpp"
#include "package_input.hpp"
#include "track_input.hpp"

using namespace tavorin;
using fixtures::AnimPartSpec;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_anim_keys FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int written = 0;
  const std::vector<std::array<float, 4>> keys = {{0.1f, -0.2f, 0.3f, 0.9f}, {0.5f, 0.5f, -0.5f, 0.5f}};
  int variant = 0;
  for (int32_t frames : {30, 256}) {
    for (uint8_t format : {uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(4), uint8_t(5), uint8_t(7)}) {
      for (bool timed : {false, true}) {
        AnimPartSpec first{format, uint8_t(variant % 8), keys, {}};
        if (timed) first.times = {0, uint16_t(frames - 1)};
        AnimPartSpec second{1, 4, {{0, 0, 2, 0}}, {}};
        auto a = fixtures::encode_anim_part(first, true, frames);
        auto b = fixtures::encode_anim_part(second, false, frames);
        std::vector<uint8_t> stream(a);
        stream.insert(stream.end(), b.begin(), b.end());
        import::fuzzing::TrackInput input;
        input.frame_count = frames;
        input.strip_size = uint32_t(variant % 2);
        // Stream order: the first part, then the second; placed the other way round
        // every other time.
        const bool swapped = variant % 2 == 1;
        input.track_offsets = {swapped ? int32_t(b.size()) : 0, swapped ? 0 : int32_t(a.size())};
        input.scale_offsets = {-1};
        input.stream = stream;
        written += import::fuzzing::write_seed(folder, "parts" + std::to_string(variant++) + ".bin",
                                               import::fuzzing::write_track_input(input));
      }
    }
  }
  std::printf("wrote %d seeds\n", written);
  return 0;
}
