#pragma once
// One launcher per local folder, as a console runs one copy of an application. The
// folder holds the stored sign-in, the settings and the installed builds; two launchers
// writing there would overwrite each other's tokens and could remove a build the other
// is playing. The first launcher holds a lock on a file in the folder for as long as it
// runs; a second one finds it held and leaves the folder alone. The lock is the
// system's advisory file lock, so it goes with the process however that ends.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace tavorin::services {

// The file in the local folder that carries the lock.
inline constexpr const char* folder_lock_file_name = "launcher.lock";

class FolderLock {
 public:
  // Takes the folder's lock (the folder is made when missing). Fails, saying so, when
  // another process holds it, when a file stands where the folder goes, or when the
  // lock file cannot serve: a link or a folder in its place, or a file this user cannot
  // open in a folder that takes writes. A folder that takes no writes (read-only, or
  // one that cannot be made) and holds no lock file this user can open gives a lock
  // that holds nothing: no other launcher can write there either. A folder the system
  // will not judge (its access check refused) counts as one that takes writes.
  static Result<FolderLock> take(const std::filesystem::path& folder);

  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  bool held() const { return fd_ >= 0; }

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The text a second launcher gives for a folder in use.
std::string folder_in_use_text(const std::filesystem::path& folder);

}  // namespace tavorin::services
