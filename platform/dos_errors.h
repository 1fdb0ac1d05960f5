// The DOS error numbers and runtime fault numbers of the file layer: a leaf
// that the layer, its host helpers and the programs all include, so that
// the helpers need nothing else of the layer above them.
#pragma once

#include <cstdint>

namespace platform::dos {

// DOS error numbers and runtime fault numbers used by the layer.
namespace error {
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kNotSameDevice = 17;
// Another process holds the file (or the directory's lock): what DOS file
// sharing reports.
constexpr uint16_t kSharingViolation = 32;
constexpr uint16_t kReadPastEnd = 100;     // a record read came back short
constexpr uint16_t kDiskWriteError = 101;  // a record write did not complete
constexpr uint16_t kFileNotOpen = 103;
constexpr uint16_t kWriteProtected = 150;
constexpr uint16_t kDriveNotReady = 152;
constexpr uint16_t kDeviceFault = 162;
}  // namespace error

}  // namespace platform::dos
