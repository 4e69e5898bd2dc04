#include "services/folder_lock.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/file.hpp"

namespace tavorin::services {
namespace {

int open_lock_file(const std::string& path) {
  // Never through a link: the lock is this folder's own file.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != EPERM)) return fd;
  // A folder that takes no writes still lets a lock be held on a file already there.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string folder_in_use_text(const std::filesystem::path& folder) {
  return "another Tavorin is already using " + folder.string() + "; close it first";
}

Result<FolderLock> FolderLock::take(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const auto lock_file = folder / folder_lock_file_name;
  const int fd = open_lock_file(lock_file.string());
  if (fd < 0) {
    // A folder that takes no writes, or none at all, cannot be shared either. Anything
    // else in the lock's place (a link, a folder) would let a second launcher in.
    if (errno == EACCES || errno == EROFS || errno == EPERM || errno == ENOENT) return FolderLock(-1);
    return fail("the lock file " + lock_file.string() + " cannot be used (" + system_error_text(errno) +
                "); move it away and start again");
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int why = errno;
    ::close(fd);
    if (why == EWOULDBLOCK) return fail(folder_in_use_text(folder));
    // A file system without locks (some network shares) cannot tell; the launcher runs.
    return FolderLock(-1);
  }
  return FolderLock(fd);
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tavorin::services
