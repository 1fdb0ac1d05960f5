// File utilities. None ends the run: they report through their result or
// leave a failure as the pending file error.
#pragma once

#include <cstdint>
#include <string_view>

#include "formats/counted_string.h"

namespace files {

// Names are cut to their first 79 characters.
bool FileExists(std::string_view name);
void EraseIfExists(std::string_view name);
bool DirectoryExists(std::string_view path);
// 0 copied, 1 same name, 2 source cannot be opened, 3 destination cannot be
// created, 4 a block was written short. Names are compared in full (up to
// 255 characters) and opened by their first 79.
uint8_t CopyFile(std::string_view source, std::string_view destination);
formats::CountedString<79> AddBackslash(std::string_view path);

// Start-up step 4: nothing to do.
void Startup();

}  // namespace files
