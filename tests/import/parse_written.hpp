#pragma once
// A package the fixture writers made, parsed as the engine parses it.

#include <gtest/gtest.h>

#include "archive/package.hpp"
#include "fixtures/package_writer.hpp"

namespace tavorin::import::testing {

inline archive::Package parse_written(const fixtures::WrittenPackage& files) {
  auto package = archive::parse_package_summary(files.header, files.exports, files.bulk);
  EXPECT_TRUE(package);
  return package ? std::move(*package) : archive::Package{};
}

}  // namespace tavorin::import::testing
