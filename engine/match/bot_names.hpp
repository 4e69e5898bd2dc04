#pragma once
// The display names of the bots of an offline match, made from an adjective and a noun.

#include <cstdint>
#include <string>

namespace tavorin::match {

// The name of bot n: an adjective and a noun chosen by n x 137 + 73, then, from n = 256
// on, the decimal digits of n >> 8. Bots 1..255 all have different names.
std::string generate_display_name(uint32_t n);

}  // namespace tavorin::match
