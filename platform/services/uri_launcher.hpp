#pragma once
// Opening a web address outside the application (the community link). The launcher
// records every address it was asked to open; with an opener program set it also
// hands the address to it, as one argument and without a shell.

#include <string>
#include <vector>

#include "base/result.hpp"

namespace tavorin::services {

class UriLauncher {
 public:
  // `opener` is a program such as "xdg-open"; empty only records.
  explicit UriLauncher(std::string opener = {}) : opener_(std::move(opener)) {}

  // Only "http://" and "https://" addresses without control characters are opened;
  // anything else is refused with its reason. The opener is not waited for.
  Status launch(const std::string& address);

  const std::vector<std::string>& launched() const { return launched_; }

 private:
  std::string opener_;
  std::vector<std::string> launched_;
  std::vector<int> children_;
};

}  // namespace tavorin::services
