// Whole-file reads, atomic replaces, appends and lock files on Linux paths
// (already resolved by ResolvePath). Each returns 0 or a failure code.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kvl {

// Writes all of `data`, waiting up to a minute for room on a descriptor that does not
// block; 0, or the errno of the failed write.
int WriteAll(int fd, std::string_view data);

int ReadWholeFile(const std::string& path, std::string& content);
// Writes beside the file's real path (links followed) and renames into place.
int ReplaceWholeFile(const std::string& path, std::string_view content);
int AppendToFile(const std::string& path, std::string_view content);
// flock(2) on the file, opened for writing where it may be (NFS needs that for an
// exclusive lock), else read-only; a lock held elsewhere is waited for blocked, in a
// thread, until timeoutSeconds have passed (70). A lock file NAME.LCK beside a link NAME
// is taken beside the file the link leads to. `giveUp`, asked every 50 ms of a wait,
// ends it at once (the caller hung up): 24.
int LockPath(const std::string& path, double timeoutSeconds, std::unique_ptr<FileLock>& lock,
             const std::function<bool()>& giveUp = {});

// The final target of a chain of symbolic links; the path itself when it is
// none. The target need not exist.
std::string FollowLinks(const std::string& path);

}  // namespace kvl
