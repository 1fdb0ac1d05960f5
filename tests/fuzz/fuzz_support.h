// What the fuzz targets share: a failed check that both libFuzzer and the
// corpus replay see as a crash, a reader that takes the parts of an input
// one after the other, and a private working directory for the files of
// whole program runs.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/backend.h"
#include "tests/support/files.h"

namespace marnox_fuzz {

// The input is kept on a failure, so abort rather than return.
[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(condition)         \
  ((condition) ? static_cast<void>(0) \
               : ::marnox_fuzz::Fail(#condition, __FILE__, __LINE__))

// Takes the input from the front; past its end every byte reads as 0 and
// every run of bytes as empty, so any input is a valid one.
struct Input {
  const uint8_t* data;
  size_t size;

  uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::string Take(size_t n) {
    n = std::min(n, size);
    std::string taken(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return taken;
  }
  std::string Rest() { return Take(size); }
};

using test_support::ReadFile;

inline void WriteFile(const std::string& path, std::string_view bytes) {
  FUZZ_CHECK(test_support::WriteFile(path, bytes));
}

inline bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(
      std::filesystem::symlink_status(path, ignored));
}

// Names in the working directory and one level below, sorted, directories
// with a trailing slash, to compare what a run left behind.
inline std::vector<std::string> Listing() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      names.push_back(name + "/");
      for (const auto& inner : std::filesystem::directory_iterator(entry)) {
        names.push_back(name + "/" + inner.path().filename().string());
      }
    } else {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One directory per process, under TMPDIR (a memory file system keeps the
// flushes of the replace step cheap) or /tmp; removed when the process ends
// normally.
inline const std::string& WorkDirectory() {
  static const std::string directory = [] {
    const char* base = std::getenv("TMPDIR");
    static const std::string made = test_support::MakeTempDirectory(
        base != nullptr && *base != '\0' ? base : "/tmp");
    FUZZ_CHECK(!made.empty());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::current_path("/", ignored);
      test_support::RemoveTree(made);
    });
    return made;
  }();
  return directory;
}

// The working directory, emptied: every input starts from the same files.
inline void EnterEmptyWorkDirectory() {
  const std::string& directory = WorkDirectory();
  FUZZ_CHECK(::chdir(directory.c_str()) == 0);
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::filesystem::remove_all(entry.path());
  }
}

inline std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  FUZZ_CHECK(dir != nullptr);
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// A program on the test machine ends without its process ending, so the
// files it left open (MARNO.CFG stays open by design) are closed here, as
// the end of a real process would close them.
inline void CloseDescriptorsOpenedSince(const std::vector<int>& before) {
  for (int fd : OpenDescriptors()) {
    if (!std::binary_search(before.begin(), before.end(), fd)) ::close(fd);
  }
}

// Runs a program's entry on the test machine and comes back to the working
// directory, whichever the program ended in, with the files it left open
// closed.
inline platform::testing::ProgramEnd RunInWorkDirectory(void (*entry)()) {
  const std::vector<int> fds = OpenDescriptors();
  const platform::testing::ProgramEnd end =
      platform::testing::RunProgram(entry);
  CloseDescriptorsOpenedSince(fds);
  FUZZ_CHECK(::chdir(WorkDirectory().c_str()) == 0);
  return end;
}

}  // namespace marnox_fuzz
