#pragma once
// A fresh folder for one test (a synthetic build, files to read), removed afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/build_writer.hpp"

namespace tavorin::testing {

class TestFolder {
 public:
  TestFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    // The process id keeps runs of the same program apart, the count several folders
    // of one test.
    static std::atomic<unsigned> made{0};
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("tavorin_test." + std::to_string(::getpid()) + "." + std::to_string(made++) + "." + name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() { std::filesystem::remove_all(path_); }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    fixtures::write_bytes(path_ / name, bytes);
    return (path_ / name).string();
  }
  std::string write_text(const std::string& name, const std::string& text) const {
    return write(name, std::vector<uint8_t>(text.begin(), text.end()));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tavorin::testing
