// Writes the seed corpus of the clock fuzz target: streams with odd states of each kind
// among true ones, a minority and not.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void add_number(std::vector<std::uint8_t>& out, double value) {
  std::uint8_t bytes[8];
  std::memcpy(bytes, &value, sizeof value);
  out.insert(out.end(), bytes, bytes + 8);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int index = 0;
  const auto write = [&](const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(folder / ("stream_" + std::to_string(index++)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  for (const std::uint8_t mode : {0, 1}) {
    // Odd times anywhere, one after every two true states.
    for (const double odd : {0.0, -0.0, 1e15, 1.7976931348623157e308, -1e308, 5e-324, 1030.0}) {
      std::vector<std::uint8_t> bytes{mode};
      for (int k = 0; k < 24; ++k) {
        bytes.push_back(0);
        bytes.push_back(3);
        if (k % 2) {
          bytes.push_back(1);
          add_number(bytes, odd);
        }
      }
      write(bytes);
    }
    // Odd states a few ticks to a few seconds off the clock, either way.
    for (const std::int8_t ticks : {3, 5, 18, 20, 60, -15, -21, -100}) {
      std::vector<std::uint8_t> bytes{mode};
      for (int k = 0; k < 24; ++k) {
        bytes.insert(bytes.end(), {0, 3, 0});
        bytes.push_back(2);
        bytes.push_back(static_cast<std::uint8_t>(ticks));
      }
      write(bytes);
    }
  }
  return 0;
}
