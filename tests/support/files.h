// Host files for tests and benches: a fresh temporary directory and its
// removal, and whole files read and written in one call. Plain functions
// without GoogleTest, so that the fuzz targets and the benches use them too.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A new directory marnox-XXXXXX below parent; empty when none can be made.
// Give another parent for another file system (/dev/shm).
inline std::string MakeTempDirectory(const std::string& parent = "/tmp") {
  std::string pattern = parent + "/marnox-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Removes the file, link or directory with everything in it: read-only
// directories are opened up first, links are removed and never followed.
inline void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  chmod(path.c_str(), 0700);
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      RemoveTree(path + "/" + name);
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

// A whole file as a string or as bytes (std::vector<uint8_t>); nothing when
// it cannot be opened. Read in blocks, so files of the /proc file system,
// whose size reads as 0, come whole too.
template <typename Bytes = std::string>
std::optional<Bytes> ReadFileIfAny(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes;
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.insert(bytes.end(), block, block + in.gcount());
  }
  return bytes;
}

// The same, empty when the file cannot be read.
template <typename Bytes = std::string>
Bytes ReadFile(const std::string& path) {
  return ReadFileIfAny<Bytes>(path).value_or(Bytes{});
}

// Creates or truncates the file and writes the bytes; gives whether all of
// them were written.
inline bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  return out.good();
}
inline bool WriteFile(const std::string& path, std::string_view bytes) {
  return WriteFile(path, bytes.data(), bytes.size());
}
inline bool WriteFile(const std::string& path,
                      const std::vector<uint8_t>& bytes) {
  return WriteFile(path, bytes.data(), bytes.size());
}

}  // namespace test_support
