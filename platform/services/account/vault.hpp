#pragma once
// The credential vault: per-user secret entries of (resource, user name, password).
// The launcher keeps at most one entry, its session's refresh token, under its
// product name. `Vault` is what the session needs of a vault; `FileVault` is the one
// this system runs on: a JSON file that only its owner can read or write, replaced
// whole on every change so a crash never leaves half an entry behind. A file that does
// not read, and anything at its path that is not a private regular file of this user
// (a folder, a link, a pipe), is set aside, never overwritten or followed, and the
// vault starts empty.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tavorin::services {

struct PasswordCredential {
  std::string resource;
  std::string user_name;
  std::string password;
};

class Vault {
 public:
  virtual ~Vault() = default;
  // The entries of one resource, in stored order. As the console's vault does, an
  // empty list is reported as a failure.
  virtual Result<std::vector<PasswordCredential>> find_all_by_resource(const std::string& resource) = 0;
  virtual Status remove(const PasswordCredential& credential) = 0;
  virtual Status add(const PasswordCredential& credential) = 0;
  // A damaged store that this vault found and set aside: what was wrong, and where
  // the old bytes went. None when it found none.
  virtual std::optional<std::string> recovered() const { return std::nullopt; }
};

// Opens a vault, or fails when none is usable.
using OpenVault = std::function<Result<std::unique_ptr<Vault>>()>;

class FileVault final : public Vault {
 public:
  explicit FileVault(std::string path) : path_(std::move(path)) {}

  Result<std::vector<PasswordCredential>> find_all_by_resource(const std::string& resource) override;
  Status remove(const PasswordCredential& credential) override;
  Status add(const PasswordCredential& credential) override;
  std::optional<std::string> recovered() const override { return recovered_; }

 private:
  Result<std::vector<PasswordCredential>> load();
  // Moves what stands at the path aside (as `move_aside` does), says why in
  // `recovered`, and gives the empty vault that follows. A file of this user's that
  // others could open is made private where it goes (`own_file`).
  Result<std::vector<PasswordCredential>> set_aside(const std::string& why, bool own_file);
  Status store(const std::vector<PasswordCredential>& entries) const;

  std::string path_;
  std::optional<std::string> recovered_;
};

// "$XDG_DATA_HOME/tavorin/credentials.json", else under "$HOME/.local/share"; empty
// when neither is set.
std::string default_vault_path();

// Opens the file vault at `path` (its folder is made, private to the user, when missing).
OpenVault file_vault_at(std::string path);

}  // namespace tavorin::services
