// The texts a player types into the option boxes: any start date either reads as a
// day within the calendar's range or is invalid; any amount reads as a whole number no
// larger than the box allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launcher/game_options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavorin::launcher;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto day = parse_day(text)) {
    if (*day < 0 || *day > 376564) std::abort();
  }
  if (auto amount = typed_amount(text); amount && (*amount < 0 || *amount > 999999999)) std::abort();
  GameSettings settings = default_game_settings();
  (*settings)["winterfest_start"] = std::string(text);
  if (winterfest_status(settings, "2026-12-17").empty()) std::abort();
  return 0;
}
