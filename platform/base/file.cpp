#include "base/file.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavorin {

std::string system_error_text(int error) { return std::strerror(error); }

Result<int> open_regular_file(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(system_error_text(errno));
  struct stat info {};
  std::string refused;
  if (::fstat(fd, &info) != 0) {
    refused = system_error_text(errno);
  } else if (S_ISDIR(info.st_mode)) {
    refused = system_error_text(EISDIR);
  } else if (!S_ISREG(info.st_mode)) {
    refused = "not a regular file";
  }
  if (!refused.empty()) {
    ::close(fd);
    return fail(std::move(refused));
  }
  // Reads of a regular file never wait for a writer, with or without the flag.
  return fd;
}

Result<std::vector<uint8_t>> read_whole_file(const std::string& path, uint64_t max_bytes) {
  auto opened = open_regular_file(path);
  if (!opened) return fail(std::move(opened.error()));
  const int fd = *opened;

  auto failed = [fd](std::string text) {
    ::close(fd);
    return fail(std::move(text));
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failed(system_error_text(errno));
  const std::string too_large = "the file is larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<uint64_t>(info.st_size) > max_bytes) return failed(too_large);

  // The size is a first guess: the file may change while it is read, so read what
  // is there now, growing up to the limit (and one byte past it, to notice more).
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (bytes.size() > max_bytes) return failed(too_large);
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(bytes.size() + 4096, max_bytes + 1)));
    }
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(system_error_text(errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

Result<int> create_new_file(const std::filesystem::path& file, mode_t mode) {
  // A stale file of an earlier write, or a link put in its place, is removed; a folder
  // is not, and then the file cannot be made.
  ::unlink(file.c_str());
  int fd;
  do {
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(system_error_text(errno));
  return fd;
}

namespace {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Ends the writing of the new file `fd` made at `path`: synced, so that a rename over
// another file never leaves that name with less than the whole content after a crash,
// and closed. Whatever failed, here or in `written` before, the new file goes.
Status finish_new_file(int fd, const std::filesystem::path& path, Status written) {
  if (written && ::fsync(fd) != 0) written = fail(system_error_text(errno));
  if (::close(fd) != 0 && written) written = fail(system_error_text(errno));
  if (!written) ::unlink(path.c_str());
  return written;
}

}  // namespace

Status replace_file(const std::filesystem::path& file, std::string_view bytes, std::string_view temporary_suffix,
                    mode_t mode) {
  auto temporary = file;
  temporary += std::string(temporary_suffix);
  auto made = create_new_file(temporary, mode);
  if (!made) return fail(std::move(made.error()));
  TAVORIN_CHECK(finish_new_file(*made, temporary, write_all(*made, bytes)));
  return rename_over(temporary, file);
}

Status copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to, mode_t mode) {
  auto source = open_regular_file(from.string());
  if (!source) return fail(std::move(source.error()));
  auto made = create_new_file(to, mode);
  if (!made) {
    ::close(*source);
    return fail(std::move(made.error()));
  }
  Status copied;
  std::vector<char> buffer(1 << 20);
  while (copied) {
    const ssize_t n = ::read(*source, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) copied = fail(system_error_text(errno));
    if (n <= 0) break;
    copied = write_all(*made, std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  ::close(*source);
  return finish_new_file(*made, to, std::move(copied));
}

Status rename_over(const std::filesystem::path& temporary, const std::filesystem::path& file) {
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int failed = errno;
    ::unlink(temporary.c_str());
    return fail(system_error_text(failed));
  }
  // The rename reaches the disk with the folder's own entry list.
  auto folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    (void)::fsync(folder_fd);
    ::close(folder_fd);
  }
  return {};
}

Result<std::filesystem::path> move_aside(const std::filesystem::path& file) {
  constexpr int most_backups = 1000;
  for (int n = 1; n <= most_backups; ++n) {
    auto aside = file;
    aside += n == 1 ? std::string(".bad") : ".bad." + std::to_string(n);
    std::error_code error;
    const auto taken = std::filesystem::symlink_status(aside, error).type();
    if (taken != std::filesystem::file_type::not_found) {
      if (error) return fail(error.message());
      continue;
    }
    std::filesystem::rename(file, aside, error);
    if (error) return fail(error.message());
    return aside;
  }
  return fail("the folder already holds " + std::to_string(most_backups) + " backups of it");
}

}  // namespace tavorin
