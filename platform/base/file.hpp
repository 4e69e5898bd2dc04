#pragma once
// Reading whole files from a build folder, writing the files the launcher keeps (its
// settings, its stored sign-in, its transfer records) whole and never through a link,
// and setting aside a damaged one of them so that nothing of it is lost.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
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

// Makes `file` a new, empty regular file with the permissions `mode` (less the
// process's umask; by default readable by its owner only) and gives its descriptor,
// open for writing, which the caller closes. Whatever stands at the name and is not a
// folder goes first (a link itself, never what it leads to); the file is then made
// only if new and never through a link, so a link or file put there in between is
// refused, not written through. Failures are the system's description.
Result<int> create_new_file(const std::filesystem::path& file, mode_t mode = 0600);

// Writes `bytes` as the whole new content of `file`, with the permissions `mode` (by
// default readable by its owner only): into a new file beside it named `file` +
// `temporary_suffix` (made as create_new_file makes it), synced, and put in place as
// rename_over puts it. Readers find the old content or the new one, never a mix, and a
// link at either name is replaced, never followed. On a failure `file` is as it was,
// the temporary file this write made is gone, and the failure is the system's
// description.
Status replace_file(const std::filesystem::path& file, std::string_view bytes, std::string_view temporary_suffix,
                    mode_t mode = 0600);

// Copies the regular file `from` (opened as open_regular_file opens it) into `to`, a
// new file made as create_new_file makes it with the permissions `mode`, and syncs it,
// so that it can be renamed over a file that must stay whole until the copy is. On a
// failure nothing this copy made remains at `to`, and the failure is the system's
// description (or open_regular_file's).
Status copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to, mode_t mode = 0600);

// Renames the new file `temporary` over `file` (a link at `file` is replaced, never
// followed) and syncs their folder, so that the rename lasts. On a failure `file` is as
// it was, `temporary` is gone, and the failure is the system's description.
Status rename_over(const std::filesystem::path& temporary, const std::filesystem::path& file);

// Moves a file that does not read to the first of "<name>.bad", "<name>.bad.2", ...
// that no file takes, so an earlier backup is never overwritten, and gives where it
// went. Fails with the system's text when it cannot be moved.
Result<std::filesystem::path> move_aside(const std::filesystem::path& file);

}  // namespace tavorin
