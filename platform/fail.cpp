#include "platform/fail.h"

#include <map>

namespace kvl {

std::string FailureText(int code) {
  static const std::map<int, std::string> kTexts = {
      {fail::kOutOfMemory, "out of memory"},
      {fail::kTypeMismatch, "type mismatch"},
      {fail::kDeviceTimeout, "device timeout"},
      {fail::kDeviceFault, "device fault"},
      {fail::kBadFileNameOrNumber, "bad file name or number"},
      {fail::kFileNotFound, "file not found"},
      {fail::kBadFileMode, "bad file mode"},
      {fail::kFileAlreadyOpen, "file already open"},
      {fail::kDeviceIo, "device I/O error"},
      {fail::kDiskFull, "disk full"},
      {fail::kInputPastEnd, "input past end of file"},
      {fail::kBadFileName, "bad file name"},
      {fail::kTooManyFiles, "too many files"},
      {fail::kDeviceUnavailable, "device unavailable"},
      {fail::kPermissionDenied, "permission denied"},
      {fail::kDiskNotReady, "disk not ready"},
      {fail::kPathFileAccess, "path/file access error"},
      {fail::kPathNotFound, "path not found"},
  };
  auto it = kTexts.find(code);
  return it == kTexts.end() ? "failure" : it->second;
}

}  // namespace kvl
