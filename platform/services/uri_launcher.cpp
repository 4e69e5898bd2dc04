#include "services/uri_launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include "base/file.hpp"

extern char** environ;

namespace tavorin::services {
namespace {

bool is_web_address(const std::string& address) {
  bool scheme = address.rfind("https://", 0) == 0 || address.rfind("http://", 0) == 0;
  if (!scheme) return false;
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
  }
  return address.find("://") + 3 < address.size();
}

}  // namespace

Status UriLauncher::launch(const std::string& address) {
  if (!is_web_address(address)) return fail("not a web address: " + address);
  launched_.push_back(address);
  if (opener_.empty()) return {};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  std::vector<char*> argv{opener_.data(), const_cast<char*>(address.c_str()), nullptr};
  pid_t child = 0;
  int error = posix_spawnp(&child, opener_.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return fail("the link could not be opened: " + system_error_text(error));
  children_.push_back(child);
  // Openers hand the address on and end at once; those that ended are reaped here so
  // no zombie stays behind, without touching the process's SIGCHLD handling.
  std::erase_if(children_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
  return {};
}

}  // namespace tavorin::services
