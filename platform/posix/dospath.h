// Paths as the door is given them (DOS paths from a drop file or KVL.CFG, Linux
// paths, upper-cased command-line arguments) turned into paths Linux can open.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// A backslash or a leading drive letter ("C:") makes a path a DOS path.
bool IsDosPath(std::string_view path);

// The Linux path for `path`, each name matched without regard to letter case
// where the exact name is missing. code: 0; 64 for an empty path or an overlong
// name; 76 when a folder on the way is missing; 53 when the file itself is
// missing and !forCreate (forCreate: the name as given is returned for the new
// file). dosRoot is where a drive letter's root lies: "/" but for tests.
std::string ResolvePath(const std::string& path, bool forCreate, int& code,
                        const std::string& dosRoot = "/");

// The failure code for an errno of a file operation.
int FileErrorCode(int err);

}  // namespace kvl
