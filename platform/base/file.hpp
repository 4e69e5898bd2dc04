#pragma once
// Reading whole files from a build folder, and setting aside a damaged file that the
// launcher keeps (its settings, its stored sign-in) so that nothing of it is lost.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tavorin {

// The operating system's description of an error number.
std::string system_error_text(int error);

// Opens a regular file for reading and gives its descriptor, which the caller closes.
// The open never waits: a FIFO or device named like a build's file would otherwise
// block it forever. A folder fails with the system's text for EISDIR, anything else
// that is not a regular file with "not a regular file"; other failures are the
// system's description.
Result<int> open_regular_file(const std::string& path);

// Reads a whole regular file of at most `max_bytes`. Failures are the operating
// system's description, or "the file is larger than {} bytes" for a longer file
// (also one that grows while it is read), so no size from outside is trusted.
Result<std::vector<uint8_t>> read_whole_file(const std::string& path, uint64_t max_bytes);

// Moves a file that does not read to the first of "<name>.bad", "<name>.bad.2", ...
// that no file takes, so an earlier backup is never overwritten, and gives where it
// went. Fails with the system's text when it cannot be moved.
Result<std::filesystem::path> move_aside(const std::filesystem::path& file);

}  // namespace tavorin
