// A fresh temporary directory as the working directory of one test, with
// small helpers to lay out and read back host files in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/testing/backend.h"

namespace test_support {

using Bytes = std::vector<uint8_t>;

class TempDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = std::filesystem::current_path();
    char pattern[] = "/tmp/marnox-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    ASSERT_EQ(chdir(directory_.c_str()), 0);
    platform::testing::Reset();
  }
  void TearDown() override {
    // Nothing a test left pending or planned reaches the next one.
    platform::dos::TakeFileError();
    platform::testing::ClearFaults();
    std::filesystem::current_path(original_);
    std::error_code ignored;
    // Read-only files and directories must not stop the clean-up.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(directory_, ignored)) {
      chmod(entry.path().c_str(), 0755);
    }
    std::filesystem::remove_all(directory_, ignored);
  }

  static void WriteFile(const std::string& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  static Bytes ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static bool Exists(const std::string& name) {
    return std::filesystem::exists(name);
  }
  static Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
  }
  // Descriptors the process holds, to see that nothing was left open.
  static int OpenDescriptors() {
    int n = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
      (void)entry;
      ++n;
    }
    return n;
  }

  std::filesystem::path original_;
  std::filesystem::path directory_;
};

}  // namespace test_support
