// A path for a test's own file, in a folder of this test process's own. GoogleTest's
// TempDir() is shared with every other run of the suite on the machine (another preset,
// another checkout): under a fixed name there, one run's file is removed or rewritten
// while another reads it. The folder goes when the process ends.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace testsupport {

inline std::string TempPath(const std::string& name) {
  static const struct OwnFolder {
    std::filesystem::path path;
    OwnFolder() {
      std::random_device random;
      do {
        path = std::filesystem::path(::testing::TempDir()) /
               ("replay-test-" + std::to_string(random()) + "-" + std::to_string(random()));
      } while (!std::filesystem::create_directory(path));
    }
    ~OwnFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } folder;
  return (folder.path / name).string();
}

}  // namespace testsupport
