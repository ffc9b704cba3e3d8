#pragma once

// Directory: creation of whole paths, recursive size and removal, listings,
// free space and the working directory, as static functions.
//
// Threads: any thread, as far as the file system allows; remove may change
// the process's working directory (to "/", when it lies inside the tree).
//
// Failure path: false, 0 or an empty result; nothing throws and nothing is
// logged.
//
// Removal never leaves the tree it was given: symbolic links inside are
// unlinked, never followed, and each level is opened relative to its parent
// (openat with O_NOFOLLOW), so a directory swapped for a link meanwhile is not
// entered.
//
// Example:
//   if (!os::Directory::exists(dir) && !os::Directory::create(dir, 0700)) { ...false... }
//   std::vector<std::string> names;
//   if (os::Directory::getFilesWithSuffix(dir, ".bin", false, names)) { ... }

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ze::base::os {

class Directory {
public:
    Directory() = delete;

    // stat finds a directory; false for an empty path.
    [[nodiscard]] static bool exists(const std::string& path);
    // Like mkdir -p: every missing directory of the path, with `mode`. False
    // for an empty path, for a path that already is a directory, and when a
    // mkdir fails (what was made stays).
    [[nodiscard]] static bool create(const std::string& path, mode_t mode = 0755);
    // getcwd; "" when it fails.
    static std::string getCurrentDirectory();
    [[nodiscard]] static bool changeDirectory(const std::string& path);
    // Renames a directory; never onto an existing file or directory.
    [[nodiscard]] static bool move(const std::string& from, const std::string& to);
    // The bytes of all files below, recursively; a link counts with what
    // stat says of its target and is never entered. 0 for a path that is no
    // directory.
    static uint64_t getSize(const std::string& path);
    // No entry but "." and ".."; also true for a path that is no directory.
    static bool isEmpty(const std::string& path);
    // Removes everything inside and keeps the directory (a link given as the
    // path itself is followed: it is what the caller named). True only when
    // every removal succeeded; a failure does not stop the others.
    [[nodiscard]] static bool clear(const std::string& path);
    // Removes the directory with everything inside; false for no directory
    // and for a symbolic link (a link is no tree to remove).
    [[nodiscard]] static bool remove(const std::string& path);

    // The bare names of the entries that are no directories / directories /
    // no directories ending with suffix, in the directory's order. The list
    // is cleared first; false when the path cannot be listed.
    [[nodiscard]] static bool getFiles(const std::string& path, std::vector<std::string>& names);
    [[nodiscard]] static bool getDirectories(const std::string& path, std::vector<std::string>& names);
    [[nodiscard]] static bool getFilesWithSuffix(const std::string& path, const std::string& suffix,
                                                 bool caseSensitive, std::vector<std::string>& names);

    // The last component after dropping one trailing "/" ("/" gives "").
    static std::string getName(const std::string& path);
    // The path without one trailing "/", then text.
    static std::string concat(const std::string& path, const std::string& text);

    // The file system's figures in bytes (fragment size times total, free,
    // and unprivileged-available blocks); all 0 and false on failure.
    [[nodiscard]] static bool getSpace(const std::string& path, uint64_t& free, uint64_t& total,
                                       uint64_t& available);
};

}  // namespace ze::base::os
