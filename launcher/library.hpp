#pragma once
// The library of installed builds: the rules My builds keeps apart from its page.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavorin::launcher {

// A friend's code as the relay address takes it: the letters A-Z and digits 0-9 of
// the text, upper-cased; everything else (spaces, dashes, letters of other alphabets,
// which must never reach an address) is dropped.
std::string normalise_friend_code(std::string_view text);

inline constexpr std::size_t friend_code_length = 6;

// Whether a build id names one plain folder inside "builds": not empty, not "." or
// "..", and without a separator, a drive mark or a NUL, so nothing made from it can
// step out of that folder.
bool is_build_folder_name(std::string_view build_id);

// Deletes builds/<build id> with everything in it. The id must be a build folder name,
// checked before anything is touched, so a removal can never reach outside the builds
// folder.
Status delete_build_folder(const std::filesystem::path& builds_folder, const std::string& build_id);

}  // namespace tavorin::launcher
