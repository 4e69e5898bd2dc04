#pragma once
// The benchmarks' view of this process's memory, from the kernel's own count.

#include <fstream>
#include <string>

namespace tavorin::bench {

// A line of /proc/self/status in megabytes ("VmRSS": resident now, "VmHWM": its
// peak); 0 when unreadable.
inline double status_megabytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0;
}

}  // namespace tavorin::bench
