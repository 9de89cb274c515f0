// The failure codes of the door and of the programs beside it.
#pragma once

#include <string>

namespace kvl {

// Failure codes, one numbering for the whole door.
namespace fail {
constexpr int kIllegalCall = 5, kOutOfMemory = 7, kTypeMismatch = 13, kDeviceTimeout = 24,
              kDeviceFault = 25, kBadFileNameOrNumber = 52, kFileNotFound = 53, kBadFileMode = 54,
              kFileAlreadyOpen = 55, kDeviceIo = 57, kDiskFull = 61, kInputPastEnd = 62,
              kBadFileName = 64, kTooManyFiles = 67, kDeviceUnavailable = 68,
              kPermissionDenied = 70, kDiskNotReady = 71, kPathFileAccess = 75, kPathNotFound = 76;
}

// "permission denied" for 70 and so on; "failure" for a code without a text.
std::string FailureText(int code);

}  // namespace kvl
