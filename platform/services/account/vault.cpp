#include "services/account/vault.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/file.hpp"

namespace tavorin::services {
namespace {

constexpr uint64_t vault_max_bytes = 1u << 20;

// Why what stands at the vault's path is no vault of this user's: a folder, a link
// (never followed: it could lead anywhere), a pipe or device, a file of another user
// or one others could open. Empty when it is a private regular file.
std::string unusable_reason(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "a folder stood where the credential file goes";
  if (S_ISLNK(info.st_mode)) return "the credential file was a link";
  if (!S_ISREG(info.st_mode)) return "the credential file was not a regular file";
  if (info.st_uid != ::geteuid()) return "the credential file belonged to another user";
  if ((info.st_mode & 077) != 0) return "other users could open the credential file";
  return "";
}

bool own_regular_file(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_uid == ::geteuid(); }

}  // namespace

Result<std::vector<PasswordCredential>> FileVault::load() {
  struct stat info {};
  if (::lstat(path_.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::vector<PasswordCredential>{};
    return fail(system_error_text(errno));
  }
  // Anything else than a private regular file of this user is no vault: read as one it
  // would be empty for ever, and every later sign-in would fail to be stored or land
  // where the thing in the way points. It goes aside like a damaged file, and the vault
  // starts empty.
  if (const std::string unusable = unusable_reason(info); !unusable.empty()) {
    return set_aside(unusable, own_regular_file(info));
  }
  // A file longer than any vault this launcher writes is as damaged as one that does
  // not parse; a read that fails on the way says nothing of the file, and fails.
  nlohmann::json doc;
  if (static_cast<uint64_t>(info.st_size) <= vault_max_bytes) {
    std::vector<uint8_t> bytes;
    TAVORIN_TRY(bytes, read_whole_file(path_, vault_max_bytes));
    doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  }
  if (!doc.is_object() || !doc.contains("credentials") || !doc["credentials"].is_array()) {
    // Left in place, a damaged file would keep every later sign-in from being stored.
    return set_aside("the credential file is damaged", own_regular_file(info));
  }
  std::vector<PasswordCredential> entries;
  for (const auto& item : doc["credentials"]) {
    if (!item.is_object()) continue;
    auto text = [&item](const char* key) {
      auto it = item.find(key);
      return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    entries.push_back({text("resource"), text("user_name"), text("password")});
  }
  return entries;
}

Result<std::vector<PasswordCredential>> FileVault::set_aside(const std::string& why, bool own_file) {
  auto aside = move_aside(path_);
  if (!aside) return fail(why + " and could not be moved aside: " + aside.error());
  // A file of this user's that others could open keeps its secret from now on.
  if (own_file) {
    const int fd = ::open(aside->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
      (void)::fchmod(fd, 0600);
      ::close(fd);
    }
  }
  recovered_ = why + "; it was moved to " + aside->filename().string();
  return std::vector<PasswordCredential>{};
}

Status FileVault::store(const std::vector<PasswordCredential>& entries) const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries) {
    list.push_back({{"resource", e.resource}, {"user_name", e.user_name}, {"password", e.password}});
  }
  const std::string text = nlohmann::json{{"credentials", list}}.dump();
  // Written beside the vault and renamed over it: readers see the old file or the new
  // one, never a mix, and the file is private from its first byte.
  if (Status written = replace_file(path_, text, ".new"); !written) {
    return fail("the credential file could not be written: " + written.error());
  }
  return {};
}

Result<std::vector<PasswordCredential>> FileVault::find_all_by_resource(const std::string& resource) {
  std::vector<PasswordCredential> all;
  TAVORIN_TRY(all, load());
  std::vector<PasswordCredential> found;
  for (auto& e : all) {
    if (e.resource == resource) found.push_back(std::move(e));
  }
  if (found.empty()) return fail("no credential is stored for " + resource);
  return found;
}

Status FileVault::remove(const PasswordCredential& credential) {
  std::vector<PasswordCredential> all;
  TAVORIN_TRY(all, load());
  std::erase_if(all, [&](const PasswordCredential& e) {
    return e.resource == credential.resource && e.user_name == credential.user_name;
  });
  return store(all);
}

Status FileVault::add(const PasswordCredential& credential) {
  std::vector<PasswordCredential> all;
  TAVORIN_TRY(all, load());
  // One entry per resource and user name, as the console's vault keeps them.
  std::erase_if(all, [&](const PasswordCredential& e) {
    return e.resource == credential.resource && e.user_name == credential.user_name;
  });
  all.push_back(credential);
  return store(all);
}

std::string default_vault_path() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    return std::string(data) + "/tavorin/credentials.json";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::string(home) + "/.local/share/tavorin/credentials.json";
  }
  return {};
}

OpenVault file_vault_at(std::string path) {
  return [path = std::move(path)]() -> Result<std::unique_ptr<Vault>> {
    if (path.empty()) return fail("there is no folder for the credential vault");
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::exists(folder, error)) {
      std::filesystem::create_directories(folder, error);
      if (error) return fail("the credential folder could not be made: " + error.message());
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
    return std::unique_ptr<Vault>(std::make_unique<FileVault>(path));
  };
}

}  // namespace tavorin::services
