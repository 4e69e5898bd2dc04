#include "services/folder_lock.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.hpp"

namespace tavorin::services {
namespace {

// Never through a link: the lock is this folder's own file. An existing lock file that
// this user may only read still takes a lock.
int open_lock_file(const std::string& path, int& why) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  why = fd < 0 ? errno : 0;
  if (fd >= 0 || (why != EACCES && why != EROFS && why != EPERM)) return fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether this process may make and remove files in the folder, as the system judges it
// for the user the process runs as: an administrator passes every permission, a
// read-only mount passes none. A lock file that cannot be opened says nothing of this:
// it may be another user's or have no permissions. Only the system's own "no" (a
// read-only file system, no permission) means no writes: a check it refuses to make
// (some container filters answer its system call with EPERM) tells nothing, and
// judging that as no writes would let every launcher run there unlocked.
bool folder_takes_writes(const std::filesystem::path& folder) {
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
  return errno != EROFS && errno != EACCES;
}

std::string cannot_be_used(const std::string& what, const std::filesystem::path& path, int why) {
  return what + " " + path.string() + " cannot be used (" + system_error_text(why) + "); move it away and start again";
}

}  // namespace

std::string folder_in_use_text(const std::filesystem::path& folder) {
  return "another Tavorin is already using " + folder.string() + "; close it first";
}

Result<FolderLock> FolderLock::take(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // A file where the folder goes (or on the way to it) is the folder's fault, not the
  // lock file's.
  struct stat info {};
  const bool found = ::stat(folder.c_str(), &info) == 0;
  if (found ? !S_ISDIR(info.st_mode) : errno == ENOTDIR) {
    return fail(cannot_be_used("the local folder", folder, ENOTDIR));
  }
  const auto lock_file = folder / folder_lock_file_name;
  int why = 0;
  const int fd = open_lock_file(lock_file.string(), why);
  if (fd < 0) {
    // A folder that takes no writes, or is not there at all, cannot be shared either:
    // no launcher can write there. In a folder that takes writes, a lock file that
    // cannot be opened (another user's, no permissions) would let every launcher in
    // unlocked, as would a link or a folder in its place.
    const bool unwritable = why == EACCES || why == EROFS || why == EPERM || why == ENOENT;
    if (unwritable && (!found || !folder_takes_writes(folder))) return FolderLock(-1);
    return fail(cannot_be_used("the lock file", lock_file, why));
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int failed = errno;
    ::close(fd);
    if (failed == EWOULDBLOCK) return fail(folder_in_use_text(folder));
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
