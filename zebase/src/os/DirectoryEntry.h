#pragma once

// Entry helpers shared by the directory iterator and the tree removal.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace ze::base::os::detail {

inline bool isDotOrDotDot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// The entry's type; some file systems leave d_type unknown, and the entry is
// then looked up without following a link.
inline unsigned char entryType(int dirFd, const struct dirent* entry) {
    if (entry->d_type != DT_UNKNOWN) {
        return entry->d_type;
    }
    struct stat info;
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return DT_UNKNOWN;
    }
    if (S_ISDIR(info.st_mode)) {
        return DT_DIR;
    }
    return S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
}

}  // namespace ze::base::os::detail
